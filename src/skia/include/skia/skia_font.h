/*
 * libskia: reads font files (TrueType, OpenType/CFF and their collections) and reports, for each
 * face, its names and style attributes.
 *
 * Conventions, stated once for all twelve functions:
 *
 * - Handles. FontSetPtr and TypefacePtr are opaque. openFontSet returns a font set, released with
 *   freeFontSet; getTypeface returns a typeface, released with freeTypeface. Each handle is
 *   released exactly once. The free functions accept NULL and then do nothing.
 * - Bytes. openFontSet does not copy the font data: the caller's bytes must stay alive and
 *   unchanged until the font set and every typeface taken from it have been released.
 *   getFontStyleNamesByFontData reads the bytes only during the call. The library never writes
 *   to them.
 * - Texts. getFontFamilyNames, getFontPostscriptName and getFontStyleNamesByFontData return a
 *   NUL-terminated UTF-8 text that the caller owns and releases with freeString (never free()).
 *   Texts never hold a NUL before their end.
 * - Failure. Functions that return a pointer return NULL on failure (bad data, a NULL argument,
 *   memory exhaustion); getTypefaceCount returns 0. getFontWeight, getFontWidth and
 *   getFontItalic have no failure value; they return 0 for a NULL typeface. No input bytes make
 *   a function crash or throw.
 * - Threads. The library keeps no global state: any function may be called from any thread at
 *   any time, concurrently on different font sets and typefaces, and concurrently on one font set
 *   as long as no thread releases a handle that another thread is still using.
 * - Limits. A collection counts at most 1000 faces; a name is cut after 1024 characters; a family
 *   list stops after 128 languages or 32 KiB of text; data longer than 4 GiB is not opened.
 */
#ifndef SKIA_SKIA_FONT_H_
#define SKIA_SKIA_FONT_H_

#if defined(SKIA_FONT_BUILDING)
#define SKIA_FONT_API __attribute__((visibility("default")))
#else
#define SKIA_FONT_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef void* FontSetPtr;
typedef void* TypefacePtr;

/* A font set over the `length` bytes at `data`; NULL when they hold no readable font face. */
SKIA_FONT_API FontSetPtr openFontSet(const char* data, unsigned long length);

/* The number of faces: 1 for a single font, n (at most 1000) for a collection; 0 for NULL. */
SKIA_FONT_API int getTypefaceCount(FontSetPtr fontSet);

/* The face at `index` (from 0); NULL when the index is out of range or the face is unreadable. */
SKIA_FONT_API TypefacePtr getTypeface(FontSetPtr fontSet, unsigned long index);

/*
 * The face's family names as a JSON array of {"fontFamily":"...","language":"..."} objects, one
 * per language, languages as BCP 47 tags ("en-US", "ja", "und"); "[]" when the face has none.
 */
SKIA_FONT_API char* getFontFamilyNames(TypefacePtr typeface);

/* The face's PostScript name; NULL when it has none. */
SKIA_FONT_API char* getFontPostscriptName(TypefacePtr typeface);

/* OS/2 usWeightClass as stored (100 thin ... 900 black); without OS/2, 700 or 400 from head. */
SKIA_FONT_API int getFontWeight(TypefacePtr typeface);

/* OS/2 usWidthClass as stored (1 ultra-condensed ... 9 ultra-expanded); without OS/2, 5. */
SKIA_FONT_API int getFontWidth(TypefacePtr typeface);

/* 0 upright, 1 italic, 2 oblique. */
SKIA_FONT_API int getFontItalic(TypefacePtr typeface);

/*
 * The style names of all faces of the font data, in face order, separated by commas: exactly
 * getTypefaceCount - 1 commas. A comma inside a name is written as a blank; an unreadable face
 * gives an empty name. NULL when the data holds no readable face.
 */
SKIA_FONT_API char* getFontStyleNamesByFontData(const char* data, unsigned long length);

SKIA_FONT_API void freeTypeface(TypefacePtr typeface);
SKIA_FONT_API void freeString(char* text);
SKIA_FONT_API void freeFontSet(FontSetPtr fontSet);

#ifdef __cplusplus
}
#endif

#endif /* SKIA_SKIA_FONT_H_ */
