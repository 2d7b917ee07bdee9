// The hash and merge joins' decisions that do not need tables: the size
// limits, the bucket count and the memory rule, and the seam through which
// the hash join learns the memory available.
#pragma once

#include <cstdint>
#include <string_view>

// Why the estimates refuse a hash join; an empty text accepts it. Driver
// estimates above 1,000,001, second estimates above 2,000,001, an empty
// driver, or a second estimate more than 1,000 times the driver's (integer
// division) refuse.
std::u16string_view qxSqlHashJoinSizeRefusal(uint32_t aDriverEstimate, uint32_t aSecondEstimate);
// Whether walking the second table's join index once per driving row is
// estimated cheaper than reading the whole second table: its estimate is
// more than four times the driver's (the ratio at which the records alone
// decide so for a driver without filters).
bool qxSqlJoinIndexWalkCheaper(uint32_t aDriverEstimate, uint32_t aSecondEstimate);
// The bucket count for a driving table of aRecords records: 65479, 16381,
// 4093 or 1021.
uint32_t qxSqlHashJoinBucketCount(uint64_t aRecords);
// The memory the join may use, in bytes: aAvailable, but never below
// 64 MiB.
int64_t qxSqlHashJoinUsableMemory(int64_t aAvailable);
// The driving records one pass of the join holds in aUsable bytes, aFixed
// of them taken whatever the records, aPerRecord for each: all aRecords
// when they fit, else as many as fit (the join then reads the second table
// once for each pass); 0 when not one fits.
uint64_t qxSqlHashJoinPassRecords(int64_t aUsable, int64_t aFixed, int64_t aPerRecord,
                                  uint64_t aRecords);

// The merge join's size test: neither table has more than 50 times the
// other's records.
bool qxSqlMergeJoinSizesFit(uint32_t aCount0, uint32_t aCount1);
// The merge join's verdict after preparing its sides: a side read through
// its own table (aOwnCount records, aOwnBefore before the preparation) is
// more than ten times the other's aOtherCount records that remain, while
// neither side was narrowed below a tenth of its records before.
bool qxSqlMergeJoinSubOptimal(uint32_t aOwnCount, uint32_t aOtherCount, uint32_t aOwnBefore,
                              uint32_t aOtherBefore);

// The memory available for a hash join's structures, in bytes (0 when
// unknown). Unset: the driving table's server database answers.
using TqxSqlAvailableMemorySource = int64_t (*)();
void qxSqlSetAvailableMemorySource(TqxSqlAvailableMemorySource aSource);
TqxSqlAvailableMemorySource qxSqlGetAvailableMemorySource();

// What a test makes of a hash join's memory: bytes added to its estimated
// requirement (so that the estimate refuses it), a cap on the entries of
// each pool (so that a pool runs dry while the driving table is read) and
// a cap on the driving records of one pass (so that the join runs in
// several passes); 0 leaves each as the join computes it.
struct TqxSqlHashJoinMemoryLimits {
    int64_t ExtraRequirement = 0;
    uint32_t PoolCapacity = 0;
    uint32_t PassRecords = 0;
};
void qxSqlSetHashJoinMemoryLimits(const TqxSqlHashJoinMemoryLimits& aLimits);
