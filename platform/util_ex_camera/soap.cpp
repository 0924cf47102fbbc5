// SOAP element access on libxml2 (soap.h). Every message from a camera or the network goes through
// soap_parse_body: no network, no DTD, no entity substitution, a size cap, errors kept off stderr.
#include "util_ex/soap.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>

#include <cstring>
#include <mutex>

namespace {

bool IsElement(const xmlNode* n) { return n && n->type == XML_ELEMENT_NODE; }

bool LocalNameIs(const xmlNode* n, const char* name) {
  return IsElement(n) && n->name && strcmp(reinterpret_cast<const char*>(n->name), name) == 0;
}

bool NsIs(const xmlNode* n, const char* ns) {
  if (!ns) return true;
  return n->ns && n->ns->href && strcmp(reinterpret_cast<const char*>(n->ns->href), ns) == 0;
}

bool Matches(xmlNode* n, const char* ns, const char* name, const char* attr, const char* value) {
  if (!LocalNameIs(n, name) || !NsIs(n, ns)) return false;
  if (!attr) return true;
  const char* v = soap_element_attr(n, attr);
  return v && (!value || strcmp(v, value) == 0);
}

xmlNode* FirstChildElement(xmlNode* n) {
  for (xmlNode* c = n ? n->children : nullptr; c; c = c->next)
    if (IsElement(c)) return c;
  return nullptr;
}

void IgnoreErrors(void*, xmlErrorPtr) {}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool Contains(const char* text, size_t length, const char* what) {
  return memmem(text, length, what, strlen(what)) != nullptr;
}

}  // namespace

soap_element* soap_parse_body(const char* text, size_t length) {
  if (!text || length == 0 || length > kSoapMaxBytes) return nullptr;
  // A DTD is refused before the parser sees it: no entity is ever declared, so none is expanded.
  if (Contains(text, length, "<!DOCTYPE") || Contains(text, length, "<!ENTITY")) return nullptr;
  // libxml2 must be initialised once before threads parse at the same time.
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (!ctxt) return nullptr;
  xmlSetStructuredErrorFunc(nullptr, IgnoreErrors);
  xmlDocPtr doc = xmlCtxtReadMemory(ctxt, text, static_cast<int>(length), nullptr, nullptr,
                                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA);
  xmlFreeParserCtxt(ctxt);
  if (!doc) return nullptr;
  xmlNode* env = xmlDocGetRootElement(doc);
  xmlNode* body = nullptr;
  if (!doc->intSubset && !doc->extSubset && LocalNameIs(env, "Envelope")) {
    for (xmlNode* c = FirstChildElement(env); c; c = soap_element_next_sibling(c))
      if (LocalNameIs(c, "Body")) {
        body = c;
        break;
      }
  }
  if (!body) xmlFreeDoc(doc);
  return body;
}

soap_element* soap_element_fetch(soap_element* from, const char* ns, const char* name, const char* attr,
                                 const char* value) {
  if (!from || !name) return nullptr;
  // Iterative pre-order walk below `from`: deep documents cost no stack.
  xmlNode* n = from->children;
  while (n) {
    if (Matches(n, ns, name, attr, value)) return n;
    if (n->children && IsElement(n)) {
      n = n->children;
      continue;
    }
    while (n && !n->next) {
      n = n->parent;
      if (n == from) return nullptr;
    }
    if (n) n = n->next;
  }
  return nullptr;
}

const char* soap_element_text(soap_element* element, const char* fallback) {
  if (!IsElement(element)) return fallback;
  std::string text;
  bool any = false;
  for (xmlNode* c = element->children; c; c = c->next) {
    if (c->type != XML_TEXT_NODE && c->type != XML_CDATA_SECTION_NODE) continue;
    any = true;
    if (c->content) text += reinterpret_cast<const char*>(c->content);
  }
  if (!any) return fallback;
  size_t b = 0, e = text.size();
  while (b < e && IsSpace(text[b])) ++b;
  while (e > b && IsSpace(text[e - 1])) --e;
  text = text.substr(b, e - b);
  // The element's text becomes one trimmed text node, whose content the tree owns.
  xmlNode* c = element->children;
  while (c) {
    xmlNode* next = c->next;
    if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
      xmlUnlinkNode(c);
      xmlFreeNode(c);
    }
    c = next;
  }
  xmlNode* t = xmlNewDocTextLen(element->doc, reinterpret_cast<const xmlChar*>(text.data()),
                                static_cast<int>(text.size()));
  if (!t) return fallback;
  xmlAddChild(element, t);
  return t->content ? reinterpret_cast<const char*>(t->content) : fallback;
}

const char* soap_element_attr(soap_element* element, const char* name) {
  if (!IsElement(element) || !name) return nullptr;
  for (xmlAttr* a = element->properties; a; a = a->next) {
    if (!a->name || strcmp(reinterpret_cast<const char*>(a->name), name) != 0) continue;
    if (a->children && a->children->type == XML_TEXT_NODE && !a->children->next && a->children->content)
      return reinterpret_cast<const char*>(a->children->content);
    return "";
  }
  return nullptr;
}

soap_element* soap_element_first_child(soap_element* element) { return FirstChildElement(element); }

soap_element* soap_element_next_sibling(soap_element* element) {
  for (xmlNode* n = element ? element->next : nullptr; n; n = n->next)
    if (IsElement(n)) return n;
  return nullptr;
}

const char* soap_element_name(const soap_element* element) {
  return IsElement(element) && element->name ? reinterpret_cast<const char*>(element->name) : "";
}

std::string soap_element_2string(soap_element* element) {
  if (!element || !element->doc) return "";
  xmlBufferPtr buf = xmlBufferCreate();
  if (!buf) return "";
  std::string out;
  if (xmlNodeDump(buf, element->doc, element, 0, 0) >= 0)
    out.assign(reinterpret_cast<const char*>(xmlBufferContent(buf)), xmlBufferLength(buf));
  xmlBufferFree(buf);
  return out;
}

void soap_element_delete(soap_element* tree) {
  if (tree && tree->doc) xmlFreeDoc(tree->doc);
}
