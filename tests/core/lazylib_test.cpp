#include "core/lazylib.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

namespace movantra {
namespace lazylib_test {

lazylib::Library& zlib() {
  static lazylib::Library lib("zlib", {"libz.so.1"});
  return lib;
}

TEST(LazyLibrary, CallsThroughTheLookedUpFunction) {
  ASSERT_TRUE(zlib().load().has_value());
  // crc32 of "abc", through the redirect as a caller would write it.
  const char* text = "abc";
  auto crc = MOVANTRA_LAZY(zlib(), crc32)(0L, reinterpret_cast<const Bytef*>(text), 3);
  EXPECT_EQ(crc, 0x352441c2UL);
  EXPECT_EQ(zlib().symbol("crc32"), reinterpret_cast<void*>(&::crc32));
}

TEST(LazyLibrary, AMissingFileIsAnErrorNamingTheLibrary) {
  lazylib::Library lib("the test library", {"libz.so.1", "libmovantra-does-not-exist.so.0"});
  auto r = lib.load();
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message.find("load the test library: "), std::string::npos) << r.error().message;
  EXPECT_NE(r.error().message.find("libmovantra-does-not-exist.so.0"), std::string::npos) << r.error().message;
  // The outcome is kept: a second call answers the same without retrying.
  EXPECT_EQ(lib.load().error().message, r.error().message);
}

TEST(LazyLibraryDeathTest, AMissingSymbolEndsTheProgramWithItsName) {
  EXPECT_DEATH(zlib().symbol("movantra_no_such_function"), "zlib has no symbol movantra_no_such_function");
}

}  // namespace lazylib_test
}  // namespace movantra
