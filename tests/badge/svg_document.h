// A strict reading of an SVG badge for the tests: expat parses it (any error, as a browser's
// XML parser would report it, leaves `wellFormed` false) and keeps every element in document
// order with its attributes and its text.
#pragma once

#include <expat.h>

#include <map>
#include <string>
#include <vector>

namespace vormel::testing {

struct SvgElement {
  std::string name;
  std::map<std::string, std::string> attributes;
  std::string text;
  std::string Attr(const std::string& key) const {
    auto found = attributes.find(key);
    return found == attributes.end() ? "" : found->second;
  }
};

struct SvgDocument {
  bool wellFormed = false;
  std::string error;
  std::vector<SvgElement> elements;

  explicit SvgDocument(const std::string& text) {
    XML_Parser parser = XML_ParserCreate("UTF-8");
    XML_SetUserData(parser, this);
    XML_SetElementHandler(
        parser,
        [](void* self, const XML_Char* name, const XML_Char** attributes) {
          auto* document = static_cast<SvgDocument*>(self);
          SvgElement element{name, {}, {}};
          for (int i = 0; attributes[i] != nullptr; i += 2) {
            element.attributes[attributes[i]] = attributes[i + 1];
          }
          document->open_.push_back(document->elements.size());
          document->elements.push_back(element);
        },
        [](void* self, const XML_Char*) { static_cast<SvgDocument*>(self)->open_.pop_back(); });
    XML_SetCharacterDataHandler(parser, [](void* self, const XML_Char* data, int length) {
      auto* document = static_cast<SvgDocument*>(self);
      if (!document->open_.empty()) {
        document->elements[document->open_.back()].text.append(data, length);
      }
    });
    wellFormed = XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
    if (!wellFormed) error = XML_ErrorString(XML_GetErrorCode(parser));
    XML_ParserFree(parser);
  }

  // The elements named `name`, in document order.
  std::vector<const SvgElement*> All(const std::string& name) const {
    std::vector<const SvgElement*> found;
    for (const SvgElement& element : elements) {
      if (element.name == name) found.push_back(&element);
    }
    return found;
  }

 private:
  std::vector<std::size_t> open_;
};

}  // namespace vormel::testing
