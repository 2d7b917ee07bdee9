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
// The bucket count for a driving table of aRecords records: 65479, 16381,
// 4093 or 1021.
uint32_t qxSqlHashJoinBucketCount(uint64_t aRecords);
// The memory the join may use, in bytes: aAvailable, but never below
// 64 MiB.
int64_t qxSqlHashJoinUsableMemory(int64_t aAvailable);

// The merge join's size test: neither table has more than 50 times the
// other's records.
bool qxSqlMergeJoinSizesFit(uint32_t aCount0, uint32_t aCount1);

// The memory available for a hash join's structures, in bytes (0 when
// unknown). Unset: the driving table's server database answers.
using TqxSqlAvailableMemorySource = int64_t (*)();
void qxSqlSetAvailableMemorySource(TqxSqlAvailableMemorySource aSource);
TqxSqlAvailableMemorySource qxSqlGetAvailableMemorySource();
