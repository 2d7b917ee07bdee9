// The dictionary entries the card's editors choose from, read once at start
// from the read-only dictionaries and kept for the whole run.
#pragma once

#include <QString>

#include <cstdint>
#include <vector>

// A domain of a two-level classification.
struct TSlownik {
    int32_t id = 0; // its id in its dictionary table
    QString n;      // its name
};

// A discipline of a two-level classification, under the domain d.
struct TDyscyplina {
    int32_t id = 0;
    QString n;
    int32_t d = 0; // the id of the parent domain
};

// A bilingual entry: Polish p, English a.
struct Tspecjalnosc {
    int32_t id = 0;
    QString p;
    QString a;
};

// MNiSW and OECD domains by name; their disciplines by parent id, then name.
// Each is replaced as a whole when loaded.
extern std::vector<TSlownik> dziedziny_MNiSW;
extern std::vector<TDyscyplina> dyscypliny_MNiSW;
extern std::vector<TSlownik> dziedziny_OECD;
extern std::vector<TDyscyplina> dyscypliny_OECD;
