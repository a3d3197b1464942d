// A scripted stand-in for the font library: each test says what the twelve functions return and
// reads back the calls they received, in order.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavro::test {

struct FakeFace {
  bool no_typeface = false;
  std::optional<std::string> family = "[]";  // nothing: getFontFamilyNames gives NULL
  std::optional<std::string> postscript = "Fake-Regular";
  int weight = 400;
  int width = 5;
  int italic = 0;
};

struct FakeLibrary {
  bool open_fails = false;
  std::optional<int> count;                       // default: the number of faces
  std::optional<std::string> styles = "Regular";  // nothing: NULL
  std::vector<FakeFace> faces = {FakeFace{}};
  // Runs inside openFontSet with the bytes it was given.
  std::function<void(const char*, unsigned long)> on_open;

  std::vector<std::string> calls;
  int live = 0;  // handles and texts handed out and not yet released
};

// The script of the current test; reset by each test.
FakeLibrary& Fake();

}  // namespace tavro::test
