// The institutions stylesheet: an institution's detail document (root
// INSTYTUCJA) as an HTML table of class "table_ludzie".
#pragma once

extern const char* const InstytucjeOpisxsl;
