// The persons stylesheet: a person's detail document (root
// PRACOWNIK_NAUKOWY) as an HTML table of class "table_ludzie".
#pragma once

extern const char* const ludzieNaukiOpisxsl;
