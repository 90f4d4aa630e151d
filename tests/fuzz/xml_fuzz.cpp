// Fuzzes the XML document: parsing arbitrary text, then a short script of cursor moves, reads and
// appends driven by the input. Checks the invariants every caller relies on.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/xml.h"
#include "util/text.h"

namespace {

// Prints the failed check's text and its source line, then aborts, so the fuzzer keeps the input
// as a crashing case.
void Fail(const char* what, int line) {
  std::fprintf(stderr, "xml_fuzz: check failed at line %d: %s\n", line, what);
  std::abort();
}
#define Check(x) ((x) ? (void)0 : Fail(#x, __LINE__))

// Counts s as valid when a round trip through UTF-16 and back returns exactly the same bytes.
bool IsValidUtf8(const std::string& s) { return util::Utf16ToUtf8(util::Utf8ToUtf16(s)) == s; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // One input value picks a script length from 0 to 48. Each script byte is then one operation,
  // and every byte after the script is the document text.
  const std::string script = in.ConsumeBytesAsString(in.ConsumeIntegralInRange<size_t>(0, 48));
  const std::string raw = in.ConsumeRemainingBytesAsString();

  // Decoding any bytes gives valid UTF-8 with no zero in it.
  size_t units = 0;
  const std::string text = config::DecodeUtf8(raw, &units);
  Check(IsValidUtf8(text));
  Check(units == util::Utf16Length(text));
  Check(text.find('\0') == std::string::npos);
  Check(config::DecodeEntities(config::EncodeEntities(text)) == text);

  config::CXmlDoc doc;
  const bool wellFormed = doc.SetText(text);
  Check(wellFormed == doc.IsWellFormed());
  Check(wellFormed == doc.ResultText().empty());

  static const char* const kNames[] = {"", "a", "b", "item", "config"};
  int appends = 0;
  for (unsigned char op : script) {
    // The high nibble picks the name and op % 12 picks the operation. For example, op 0x31 is 49:
    // (49 >> 4) % 5 = 3 gives "item", and 49 % 12 = 1 gives FindChild("item").
    const char* name = kNames[(op >> 4) % 5];
    switch (op % 12) {
      case 0: doc.FindNext(name); break;
      case 1: doc.FindChild(name); break;
      case 2: doc.RewindChildren(); break;
      case 3: doc.EnterChild(); break;
      case 4: doc.LeaveToParent(); break;
      case 5: doc.ResetPos(); break;
      case 6: Check(IsValidUtf8(doc.ElementText())); break;
      case 7: doc.AttributeValue(name); break;
      case 8: {
        std::string v, before = doc.ElementName();
        // A successful child read must bring the cursor back to the element it started on,
        // whenever there was one.
        if (config::ReadChildText(doc, name, v) && !before.empty()) Check(doc.ElementName() == before);
        break;
      }
      case 9:
      case 10: {
        // The counter rises on every case-9 or case-10 byte, so only the first six such bytes can
        // append. A byte that picks the empty name uses up a turn without appending.
        if (appends++ >= 6 || !*name) break;
        // An odd op appends an empty value. An even op appends a value with markup characters,
        // which must be escaped and then read back unchanged.
        std::string value = (op & 1) ? std::string() : std::string("v<&>") + name;
        const std::string before = doc.Text();
        if (doc.AppendElement(name, value)) {
          Check(doc.ElementName() == name);
          Check(doc.ElementText() == value);
        } else {
          // A refused append must leave the document text exactly as it was.
          Check(doc.Text() == before);
        }
        break;
      }
      case 11: {
        const std::string before = doc.ElementName();
        if (!doc.FindChild(name)) Check(doc.ElementName() == before);
        break;
      }
    }
  }
  // The index always describes the current text.
  const std::string now = doc.Text();
  // Parsing the final text into a fresh document must give the same well-formedness and the same
  // result text.
  config::CXmlDoc again;
  Check(again.SetText(now) == doc.IsWellFormed());
  Check(again.ResultText() == doc.ResultText());
  return 0;
}
