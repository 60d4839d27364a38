// A query's parameters as browsers, URLSearchParams and the usual URL encoders write them.
#include "exchange/url.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(QueryValueTest, ReadsTheQueryFormEncoded) {
  struct Case {
    const char* query;
    const char* name;
    bool present;
    bool malformed;
    const char* value;
  } cases[] = {
      {"numero=FAC+7", "numero", true, false, "FAC 7"},
      {"numero=FAC%2B7", "numero", true, false, "FAC+7"},
      {"numero=FAC%2b7", "numero", true, false, "FAC+7"},
      {"numero=FAC%207", "numero", true, false, "FAC 7"},
      {"numero=A+%2B+B", "numero", true, false, "A + B"},
      {"numero=++", "numero", true, false, "  "},
      {"clave=k+1%2B", "clave", true, false, "k 1+"},
      {"a=1&numero=F-0001", "numero", true, false, "F-0001"},
      {"n%75mero=F%2F1", "numero", true, false, "F/1"},
      {"numero+=F-1&numero=F-2", "numero", true, false, "F-2"},
      {"numero=F-1&numero=F-2", "numero", true, false, "F-1"},
      {"numero=", "numero", true, false, ""},
      {"numero", "numero", true, false, ""},
      {"numero=F=1", "numero", true, false, "F=1"},
      {"numero=%zz", "numero", true, true, ""},
      {"numero=F%2", "numero", true, true, ""},
      {"numeros=F-1", "numero", false, false, ""},
      {"", "numero", false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.query) + " " + c.name);
    const exchange::QueryValue found = exchange::queryValue(c.query, c.name);
    EXPECT_EQ(found.present, c.present);
    EXPECT_EQ(found.malformed, c.malformed);
    EXPECT_EQ(found.value, c.value);
  }
}

TEST(PercentDecodeTest, APathKeepsItsPlus) {
  EXPECT_EQ(exchange::percentDecode("/a+b%2B"), "/a+b+");
}

}  // namespace
