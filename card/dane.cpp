/*
 * Holds the four classification arrays, which stay empty until something loads them.
 */
#include "card/dane.h"

std::vector<TSlownik> dziedziny_MNiSW;
std::vector<TDyscyplina> dyscypliny_MNiSW;
std::vector<TSlownik> dziedziny_OECD;
std::vector<TDyscyplina> dyscypliny_OECD;
