// The XML document every configuration file of the installer is read and written with: the product
// and language resources, the server's runtime answer and the run configuration file.
//
// The document keeps its whole text (UTF-8) plus an index of its elements. Parsing is lenient: it
// never stops at the first problem; it records a description in the result text, marks the
// document as not well-formed, and the element index stays usable. Reading walks the index with a
// cursor of three positions: the current parent, the current element and the current child.
//
//   CXmlDoc doc;
//   doc.SetText(config::DecodeUtf8(bytes));
//   if (doc.FindNext("Product")) {            // the root is now the current element
//     std::string name;
//     config::ReadChildText(doc, "ProductName", name);
//   }
//
// A document is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace config {

// Decodes the bytes of a file or resource into the program's text. The lead byte alone decides the
// length of a sequence (its following bytes are taken as continuation bytes without checking their
// pattern); a lead byte of 0xF8 or above, a sequence cut short by a byte below 0x80 (which is then
// decoded on its own) or by the end of the bytes, a sequence decoding to zero, a lone surrogate and
// a value above U+10FFFF each become "?". A zero byte ends the text. A byte-order mark is not
// recognised: it stays in the text as U+FEFF (parsing ignores it as text before the root).
// `units`, when given, receives the length of the result in UTF-16 code units.
std::string DecodeUtf8(std::string_view bytes, size_t* units = nullptr);

// Encodes UTF-16 code units as UTF-8 bytes: a high surrogate followed by a low one gives one
// four-byte sequence; any other surrogate gives "?"; other units give one to three bytes.
std::string EncodeUtf8(std::u16string_view units);

// "&lt;" "&amp;" "&gt;" "&apos;" "&quot;" and numeric references ("&#65;", "&#x41;", one to six
// digits, then ";") become their characters. A reference to 0, a surrogate or a value above
// U+10FFFF, and any other ampersand, stay as they are.
std::string DecodeEntities(std::string_view text);
// "<" "&" ">" become "&lt;" "&amp;" "&gt;"; quotes are left unchanged (element values only).
std::string EncodeEntities(std::string_view text);

class CXmlDoc {
 public:
  CXmlDoc();

  // Replaces the text and parses it; the cursor is cleared. Returns the well-formed flag.
  bool SetText(std::string_view text);
  // Parses the stored text again (after LoadFile); the cursor is cleared.
  bool Reparse();
  // The whole document text, with every appended element spliced in.
  const std::string& Text() const { return text_; }

  // Reads the whole file and decodes it (DecodeUtf8); the result text becomes
  // "<bytes> bytes to <units> wide chars". The caller parses it with Reparse. A file that cannot be
  // read gives false, the system's error description as result text, and leaves the document alone.
  bool LoadFile(const std::string& path);
  // Writes the text as UTF-8, replacing the file; result text "<units> wide chars to <bytes> bytes".
  // Failure gives false and the system's error description as result text.
  bool SaveFile(const std::string& path);

  // Well-formed: no problem was found, there is a root element and it has no sibling element.
  bool IsWellFormed() const { return wellFormed_; }
  // What the last parse or file operation found: the problems joined with "; " (empty for a
  // well-formed document), or the byte count of a file operation. For diagnosis only.
  const std::string& ResultText() const { return result_; }

  // --- cursor navigation; a call that finds nothing returns false and leaves the cursor as it was.
  // Clears the whole cursor: the next FindNext starts at the first top-level element.
  void ResetPos();
  // Next sibling after the current element (or the first child of the current parent when there is
  // no current element) with that name (any name when empty); it becomes the current element and
  // the current child is cleared.
  bool FindNext(std::string_view name = {});
  // Without a current element, first FindNext() with no name. Then the next child of the current
  // element after the current child (from the first child when there is none) with that name (any
  // name when empty) becomes the current child.
  bool FindChild(std::string_view name = {});
  // Clears the current child: the next FindChild starts from the first child.
  void RewindChildren();
  // Needs a current element: the current child becomes the current element (none when there is no
  // current child) and the former current element the parent.
  bool EnterChild();
  // Needs a parent: the parent becomes the current element and the element left the current child.
  bool LeaveToParent();

  // Name of the current element / current child ("" when there is none).
  std::string ElementName() const;
  std::string ChildName() const;
  // Text content of the current element: empty when it has child elements or is an empty-element
  // tag; otherwise its content with entities decoded, CDATA sections taken verbatim, comments and
  // processing instructions dropped.
  std::string ElementText() const;
  // Value of the current element's attribute with entities decoded; empty when absent.
  std::string AttributeValue(std::string_view name) const;

  // Inserts a new element after the current element in the current parent (after the last child
  // when there is no current element; at the end of the text at the top level) and makes it the
  // current element. A non-empty value gives "<name>value</name>" with the value entity-encoded, an
  // empty value "<name/>"; a line break (CR LF) follows the new element, and it starts on a line of
  // its own. A parent written as an empty-element tag is first expanded into a start tag, a line
  // break and its end tag. No indentation is added. False for a name that cannot be an element name.
  bool AppendElement(std::string_view name, std::string_view value);

 private:
  struct Elem {
    size_t start = 0;        // offset of "<"
    size_t length = 0;       // start tag to end of end tag (or to where it was closed)
    uint32_t startTag = 0;   // length of the start tag
    uint32_t endTag = 0;     // length of the end tag (0 for an empty-element tag or one not ended)
    uint32_t nameLen = 0;
    uint32_t flags = 0;
    uint32_t parent = 0, firstChild = 0, lastChild = 0, next = 0, prev = 0;
  };
  enum : uint32_t { kEmptyTag = 1, kNotEnded = 2, kIllFormed = 4 };

  bool Parse();
  std::string_view NameOf(uint32_t pos) const;
  bool NameIs(uint32_t pos, std::string_view name) const;
  uint32_t ElemAt(size_t start) const;  // index of the element starting at that offset, or 0

  std::string text_;
  std::vector<Elem> elems_;  // [0] stands for the document itself; its children are the top level
  std::string result_;
  bool wellFormed_ = false;
  uint32_t parent_ = 0, main_ = 0, child_ = 0;
};

// RewindChildren, FindChild(name), EnterChild, dest = ElementText(), LeaveToParent. True when the
// child was found; `dest` is left alone otherwise. Of two children with the same name the first
// wins, wherever it stands among its siblings.
bool ReadChildText(CXmlDoc& doc, std::string_view name, std::string& dest);

}  // namespace config
