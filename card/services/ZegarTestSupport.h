// One clock for a test's stand-in of the central database and for the
// program's token. With the system's clock on both sides a test depends on
// the time of day: a token made just before a quarter hour ends reaches a
// busy stand-in in the next quarter hour, where it is refused. This clock
// stands still in the middle of a quarter hour unless the test moves it.
#pragma once

#include "card/services/webserwisy.h"
#include "tools/standin/Standin.h"

#include <atomic>
#include <chrono>
#include <cstdint>

class TZegarTestowy {
public:
    // The moment both sides show until a test sets another.
    static constexpr std::chrono::local_seconds kChwila =
        std::chrono::local_days{std::chrono::year{2016} / 11 / 7} + std::chrono::hours{9} +
        std::chrono::minutes{7};

    // The program's token reads this clock from now on.
    TZegarTestowy() {
        ustaw_zegar([this] { return Czytaj(program_); });
    }
    ~TZegarTestowy() { ustaw_zegar({}); }
    TZegarTestowy(const TZegarTestowy&) = delete;
    TZegarTestowy& operator=(const TZegarTestowy&) = delete;

    // The stand-in made with aOpcje reads it too.
    void Podlacz(TStandinOptions& aOpcje) {
        aOpcje.localClock = [this] { return Czytaj(usluga_); };
    }

    // The program at aProgram, the stand-in at aUsluga: a call that takes
    // from the one to the other.
    void Ustaw(std::chrono::local_seconds aProgram, std::chrono::local_seconds aUsluga) {
        program_ = aProgram.time_since_epoch().count();
        usluga_ = aUsluga.time_since_epoch().count();
    }

private:
    static std::chrono::local_seconds Czytaj(const std::atomic<int64_t>& aSekundy) {
        return std::chrono::local_seconds{std::chrono::seconds{aSekundy.load()}};
    }

    std::atomic<int64_t> program_{kChwila.time_since_epoch().count()};
    std::atomic<int64_t> usluga_{kChwila.time_since_epoch().count()};
};
