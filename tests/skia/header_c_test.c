/* The public header compiles as C, and a C program can use the library through it. */
#include <stdio.h>
#include <string.h>

#include "skia/skia_font.h"

/* A TrueType font with a single table: `name`, holding family "C" in Windows English. */
static const unsigned char kFont[] = {
    0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, /* offset table */
    'n',  'a',  'm',  'e',  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1C, /* table record */
    0x00, 0x00, 0x00, 0x14,                                                 /* length 20 */
    0x00, 0x00, 0x00, 0x01, 0x00, 0x12,                                     /* name header */
    0x00, 0x03, 0x00, 0x01, 0x04, 0x09, 0x00, 0x01, 0x00, 0x02, 0x00, 0x00, /* record */
    0x00, 'C',                                                              /* storage */
};

static int failures = 0;

static void expect(int ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "failed: %s\n", what);
    ++failures;
  }
}

int main(void) {
  const char* data = (const char*)kFont;
  FontSetPtr set = openFontSet(data, sizeof kFont);
  TypefacePtr face;
  char* text;

  expect(set != NULL, "openFontSet");
  expect(getTypefaceCount(set) == 1, "getTypefaceCount");
  face = getTypeface(set, 0);
  expect(face != NULL, "getTypeface");
  expect(getTypeface(set, 1) == NULL, "getTypeface out of range");

  text = getFontFamilyNames(face);
  expect(text != NULL && strcmp(text, "[{\"fontFamily\":\"C\",\"language\":\"en-US\"}]") == 0,
         "getFontFamilyNames");
  freeString(text);
  text = getFontPostscriptName(face);
  expect(text == NULL, "getFontPostscriptName");
  freeString(text);
  expect(getFontWeight(face) == 400, "getFontWeight");
  expect(getFontWidth(face) == 5, "getFontWidth");
  expect(getFontItalic(face) == 0, "getFontItalic");
  freeTypeface(face);

  text = getFontStyleNamesByFontData(data, sizeof kFont);
  expect(text != NULL && strcmp(text, "") == 0, "getFontStyleNamesByFontData");
  freeString(text);
  freeFontSet(set);

  expect(openFontSet(data, 0) == NULL, "openFontSet of no bytes");
  return failures == 0 ? 0 : 1;
}
