/*
 * Compiles a stylesheet once and applies it to any number of documents, returning the serialized
 * output as a string. Compilation reports through a process-wide libxslt handler and therefore
 * runs under a mutex, while each transformation has its own context with its own error text and
 * security preferences. Both paths gather messages in a local string and raise them as
 * EqxpXmlError. Raw libxml2 and libxslt results are released by hand before every throw or return.
 */
#include "platform/xml/qxpXslt.h"

#include <libxml/parser.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

// Everything that would leave the transformation's own documents is refused.
xsltSecurityPrefsPtr xsltZakazy() {
    // Built on the first call, with initialization that C++ makes thread-safe, then shared by all
    // transformations and kept until the process ends.
    static xsltSecurityPrefsPtr prefs = [] {
        xsltSecurityPrefsPtr p = xsltNewSecurityPrefs();
        for (xsltSecurityOption option : {XSLT_SECPREF_READ_FILE, XSLT_SECPREF_WRITE_FILE,
                                          XSLT_SECPREF_CREATE_DIRECTORY,
                                          XSLT_SECPREF_READ_NETWORK, XSLT_SECPREF_WRITE_NETWORK})
            xsltSetSecurityPrefs(p, option, xsltSecurityForbid);
        return p;
    }();
    return prefs;
}

// The messages of one compilation or transformation, collected rather than
// printed.
void xsltZbierz(void* context, const char* format, ...) {
    // One message part longer than 511 bytes is cut; vsnprintf still terminates it.
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    *static_cast<std::string*>(context) += line;
}

// The compilation's messages go through libxslt's one global handler.
std::mutex xsltKompilacja;

std::string xsltKomunikat(std::string text, const char* fallback) {
    // "bad\r\n" becomes "bad"; a text of line ends alone becomes the fallback.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text.empty() ? fallback : text;
}

} // namespace

TqxpXslStylesheet::TqxpXslStylesheet(std::string_view text) {
    // Parsed as any document, then compiled; the compiled stylesheet owns it.
    TqxpXmlDocument document = TqxpXmlDocument::Parse(text);
    std::string errors;
    {
        // The handler holds a pointer to the local errors string, so installing it, compiling and
        // removing it must stay under one lock.
        std::lock_guard lock(xsltKompilacja);
        xsltSetGenericErrorFunc(&errors, xsltZbierz);
        stylesheet_ = xsltParseStylesheetDoc(document.doc_);
        xsltSetGenericErrorFunc(nullptr, nullptr);
    }
    if (!stylesheet_)
        throw EqxpXmlError(xsltKomunikat(errors, "the stylesheet is not valid"));
    // The compiled stylesheet owns the document now, even one with errors.
    document.doc_ = nullptr;
    if (stylesheet_->errors != 0) {
        // The destructor does not run when a constructor throws, so the stylesheet, and the
        // document it now owns, must be freed here.
        xsltFreeStylesheet(stylesheet_);
        stylesheet_ = nullptr;
        throw EqxpXmlError(xsltKomunikat(errors, "the stylesheet is not valid"));
    }
}

TqxpXslStylesheet::~TqxpXslStylesheet() {
    xsltFreeStylesheet(stylesheet_);
}

std::string TqxpXslStylesheet::Transform(const TqxpXmlDocument& document) const {
    std::string errors;
    xsltTransformContextPtr context = xsltNewTransformContext(stylesheet_, document.doc_);
    if (!context)
        throw EqxpXmlError("the transformation could not start");
    xsltSetCtxtSecurityPrefs(xsltZakazy(), context);
    xsltSetTransformErrorFunc(context, &errors, xsltZbierz);
    xmlDocPtr result = xsltApplyStylesheetUser(stylesheet_, document.doc_, nullptr, nullptr,
                                               nullptr, context);
    // A stylesheet stopped by xsl:message with terminate="yes" may still leave a result tree, so
    // the context's state is tested as well. It must be read before the context is freed.
    const bool failed = !result || context->state != XSLT_STATE_OK;
    xsltFreeTransformContext(context);
    if (failed) {
        xmlFreeDoc(result);
        throw EqxpXmlError(xsltKomunikat(errors, "the transformation failed"));
    }
    xmlChar* out = nullptr;
    int size = 0;
    const int rc = xsltSaveResultToString(&out, &size, result, stylesheet_);
    xmlFreeDoc(result);
    if (rc != 0) {
        xmlFree(out);
        throw EqxpXmlError("the transformation's output could not be written");
    }
    // An empty result can succeed with out still null; that gives an empty string.
    std::string text = out ? std::string(reinterpret_cast<const char*>(out),
                                          static_cast<size_t>(size))
                           : std::string();
    xmlFree(out);
    return text;
}
