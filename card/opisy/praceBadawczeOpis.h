// The works stylesheet: a research work's detail document (root
// PRACA_BADAWCZA) as an HTML table of class "table_ludzie".
#pragma once

extern const char* const praceBadawczeOpisxsl;
