// A compiled XSLT 1.0 stylesheet (libxslt) that turns documents into text.
//
// The transformation reads nothing but its input: the stylesheet's document(),
// xsl:include and xsl:import may not reach files or the network, and nothing
// is written anywhere.
#pragma once

#include <string>
#include <string_view>

#include "platform/xml/qxpXml.h"

struct _xsltStylesheet;

class TqxpXslStylesheet {
public:
    // Compiles the stylesheet's text; raises EqxpXmlError when it is not a
    // well-formed document or not a valid stylesheet.
    explicit TqxpXslStylesheet(std::string_view text);
    ~TqxpXslStylesheet();
    TqxpXslStylesheet(const TqxpXslStylesheet&) = delete;
    TqxpXslStylesheet& operator=(const TqxpXslStylesheet&) = delete;

    // Applies the stylesheet, without parameters, to document and returns
    // its output as the stylesheet's xsl:output says (method, encoding), as
    // xsltproc writes it. Raises EqxpXmlError when the transformation fails.
    std::string Transform(const TqxpXmlDocument& document) const;

private:
    _xsltStylesheet* stylesheet_ = nullptr;
};
