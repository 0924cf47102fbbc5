// SOAP element access of the support library, on libxml2 trees. A parsed message is one tree; the
// element pointers handed out stay valid until soap_element_delete releases the tree. Parsing never
// touches the network, refuses documents that carry a DTD (SOAP forbids them, so no entity can be
// declared or expanded) and takes at most kSoapMaxBytes.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

struct _xmlNode;
using soap_element = struct _xmlNode;

constexpr size_t kSoapMaxBytes = 256 * 1024;

// The Envelope's Body element of a SOAP 1.1 or 1.2 message, or none when the text is not one (too
// large, not well-formed, a DTD, no Envelope or no Body). The whole tree is released by
// soap_element_delete on the returned element.
soap_element* soap_parse_body(const char* text, size_t length);

// The first element below `from` (depth first, document order) whose local name is `name`, in the
// namespace `ns` (null: any) and, when `attr` is given, with that attribute (of value `value`, when
// given). None when there is no such element.
soap_element* soap_element_fetch(soap_element* from, const char* ns, const char* name, const char* attr,
                                 const char* value);
// The element's own text (its text and CDATA children, spaces around it trimmed), or `fallback` when
// it has none. Valid as long as the tree.
const char* soap_element_text(soap_element* element, const char* fallback);
// The value of the attribute `name` (any namespace), or none. Valid as long as the tree.
const char* soap_element_attr(soap_element* element, const char* name);
// The first element directly below, or none.
soap_element* soap_element_first_child(soap_element* element);
// The next element at the same level, or none.
soap_element* soap_element_next_sibling(soap_element* element);
// The local name of the element ("" without one).
const char* soap_element_name(const soap_element* element);
// The element and what it holds as XML text ("" without an element).
std::string soap_element_2string(soap_element* element);
// Releases the whole tree the element belongs to (none: nothing).
void soap_element_delete(soap_element* tree);

struct SoapTreeFree {
  void operator()(soap_element* e) const { soap_element_delete(e); }
};
// A parsed message, released with its tree.
using SoapPtr = std::unique_ptr<soap_element, SoapTreeFree>;
