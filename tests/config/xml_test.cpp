#include "config/xml.h"

#include <gtest/gtest.h>

namespace {

TEST(XmlDoc, Smoke) {
  config::CXmlDoc doc;
  EXPECT_FALSE(doc.SetText("<a><b>x</a>"));
  EXPECT_EQ(doc.ResultText(), "Element 'b' at offset 3 not ended");
}

}  // namespace
