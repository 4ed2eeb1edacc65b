// The program's three glyph tables, built at compile time from the
// drawings below. Each glyph is drawn once on the 8 x 8 grid (capitals in
// rows 0..6, descenders in row 7); the 12- and 13-row tables stretch that
// drawing (rows 1 and 5 doubled, so bars at rows 0, 3 and 6 stay evenly
// spaced) and move it one column left when its column 0 is empty. The few
// glyphs whose tall shape differs have tall drawings of their own.
#include "frame/fonts/fonts.h"

namespace {

// Which tables a drawing goes into.
constexpr int in_8x8 = 1;
// Each table has a bit of its own (1, 2, 4), so the tables of one drawing combine by OR and
// build_table can test for its own with a single AND.
constexpr int in_8x12 = 2;
constexpr int in_8x13 = 4;
// 1 | 2 | 4 = 7, a drawing for every table.
constexpr int in_all = in_8x8 | in_8x12 | in_8x13;
// 1 | 4 = 5. Tested against in_8x12 (2) this gives 0, so glyphs marked this way stay blank in the
// 12-row table.
constexpr int in_symbol_tables = in_8x8 | in_8x13;

// One entry of the drawing lists. The row count is not stored: entries of drawings have 8 rows,
// entries of tall_drawings 12, and the code that walks each list passes or assumes the matching
// number.
struct glyph_drawing {
  // The glyph's index in the tables, 0..255. It is multiplied by the row count to find the first
  // byte, so a larger value would reach past the table.
  int code;
  // OR of the in_ bits; a table whose bit is missing takes nothing from this drawing.
  int tables;
  const char* rows;  // 8 rows of 8 characters, 'X' ink, '.' blank, blank-separated
};

// clang-format off
constexpr glyph_drawing drawings[] = {
    // digits
    {'0', in_all, "..XXXX.. .XX..XX. .XX.XXX. .XXXXXX. .XXX.XX. .XX..XX. ..XXXX.. ........"},
    {'1', in_all, "...XX... ..XXX... ...XX... ...XX... ...XX... ...XX... .XXXXXX. ........"},
    {'2', in_all, "..XXXX.. .XX..XX. .....XX. ....XX.. ..XX.... .XX..... .XXXXXX. ........"},
    {'3', in_all, "..XXXX.. .XX..XX. .....XX. ...XXX.. .....XX. .XX..XX. ..XXXX.. ........"},
    {'4', in_all, "....XXX. ...XXXX. ..XX.XX. .XX..XX. .XXXXXX. .....XX. .....XX. ........"},
    {'5', in_all, ".XXXXXX. .XX..... .XXXXX.. .....XX. .....XX. .XX..XX. ..XXXX.. ........"},
    {'6', in_all, "...XXX.. ..XX.... .XX..... .XXXXX.. .XX..XX. .XX..XX. ..XXXX.. ........"},
    {'7', in_all, ".XXXXXX. .....XX. ....XX.. ...XX... ..XX.... ..XX.... ..XX.... ........"},
    {'8', in_all, "..XXXX.. .XX..XX. .XX..XX. ..XXXX.. .XX..XX. .XX..XX. ..XXXX.. ........"},
    {'9', in_all, "..XXXX.. .XX..XX. .XX..XX. ..XXXXX. .....XX. ....XX.. ..XXX... ........"},
    // capitals
    {'A', in_all, "...XX... ..XXXX.. .XX..XX. .XX..XX. .XXXXXX. .XX..XX. .XX..XX. ........"},
    {'B', in_all, ".XXXXX.. .XX..XX. .XX..XX. .XXXXX.. .XX..XX. .XX..XX. .XXXXX.. ........"},
    {'C', in_all, "..XXXX.. .XX..XX. .XX..... .XX..... .XX..... .XX..XX. ..XXXX.. ........"},
    {'D', in_all, ".XXXX... .XX.XX.. .XX..XX. .XX..XX. .XX..XX. .XX.XX.. .XXXX... ........"},
    {'E', in_all, ".XXXXXX. .XX..... .XX..... .XXXXX.. .XX..... .XX..... .XXXXXX. ........"},
    {'F', in_all, ".XXXXXX. .XX..... .XX..... .XXXXX.. .XX..... .XX..... .XX..... ........"},
    {'G', in_all, "..XXXX.. .XX..XX. .XX..... .XX.XXX. .XX..XX. .XX..XX. ..XXXXX. ........"},
    {'H', in_all, ".XX..XX. .XX..XX. .XX..XX. .XXXXXX. .XX..XX. .XX..XX. .XX..XX. ........"},
    {'I', in_all, "..XXXX.. ...XX... ...XX... ...XX... ...XX... ...XX... ..XXXX.. ........"},
    {'J', in_all, "...XXXX. ....XX.. ....XX.. ....XX.. ....XX.. .XX.XX.. ..XXX... ........"},
    {'K', in_all, ".XX..XX. .XX.XX.. .XXXX... .XXX.... .XXXX... .XX.XX.. .XX..XX. ........"},
    {'L', in_all, ".XX..... .XX..... .XX..... .XX..... .XX..... .XX..... .XXXXXX. ........"},
    {'M', in_all, "XX...XX. XXX.XXX. XXXXXXX. XX.X.XX. XX...XX. XX...XX. XX...XX. ........"},
    {'N', in_all, ".XX..XX. .XXX.XX. .XXXXXX. .XX.XXX. .XX..XX. .XX..XX. .XX..XX. ........"},
    {'O', in_all, "..XXXX.. .XX..XX. .XX..XX. .XX..XX. .XX..XX. .XX..XX. ..XXXX.. ........"},
    {'P', in_all, ".XXXXX.. .XX..XX. .XX..XX. .XXXXX.. .XX..... .XX..... .XX..... ........"},
    {'Q', in_all, "..XXXX.. .XX..XX. .XX..XX. .XX..XX. .XX.XXX. ..XXXX.. .....XX. ........"},
    {'R', in_all, ".XXXXX.. .XX..XX. .XX..XX. .XXXXX.. .XXXX... .XX.XX.. .XX..XX. ........"},
    {'S', in_all, "..XXXX.. .XX..XX. .XX..... ..XXXX.. .....XX. .XX..XX. ..XXXX.. ........"},
    {'T', in_all, ".XXXXXX. ...XX... ...XX... ...XX... ...XX... ...XX... ...XX... ........"},
    {'U', in_all, ".XX..XX. .XX..XX. .XX..XX. .XX..XX. .XX..XX. .XX..XX. ..XXXX.. ........"},
    {'V', in_all, ".XX..XX. .XX..XX. .XX..XX. .XX..XX. .XX..XX. ..XXXX.. ...XX... ........"},
    {'W', in_all, "XX...XX. XX...XX. XX...XX. XX.X.XX. XXXXXXX. XXX.XXX. XX...XX. ........"},
    {'X', in_all, ".XX..XX. .XX..XX. ..XXXX.. ...XX... ..XXXX.. .XX..XX. .XX..XX. ........"},
    {'Y', in_all, ".XX..XX. .XX..XX. .XX..XX. ..XXXX.. ...XX... ...XX... ...XX... ........"},
    {'Z', in_all, ".XXXXXX. .....XX. ....XX.. ...XX... ..XX.... .XX..... .XXXXXX. ........"},
    // small letters
    {'a', in_all, "........ ........ ..XXXX.. .....XX. ..XXXXX. .XX..XX. ..XXXXX. ........"},
    {'b', in_all, ".XX..... .XX..... .XXXXX.. .XX..XX. .XX..XX. .XX..XX. .XXXXX.. ........"},
    {'c', in_all, "........ ........ ..XXXX.. .XX..... .XX..... .XX..... ..XXXX.. ........"},
    {'d', in_all, ".....XX. .....XX. ..XXXXX. .XX..XX. .XX..XX. .XX..XX. ..XXXXX. ........"},
    {'e', in_all, "........ ........ ..XXXX.. .XX..XX. .XXXXXX. .XX..... ..XXXX.. ........"},
    {'f', in_all, "...XXX.. ..XX.... .XXXXX.. ..XX.... ..XX.... ..XX.... ..XX.... ........"},
    {'g', in_all, "........ ........ ..XXXXX. .XX..XX. .XX..XX. ..XXXXX. .....XX. .XXXXX.."},
    {'h', in_all, ".XX..... .XX..... .XXXXX.. .XX..XX. .XX..XX. .XX..XX. .XX..XX. ........"},
    {'i', in_all, "...XX... ........ ..XXX... ...XX... ...XX... ...XX... ..XXXX.. ........"},
    {'j', in_all, "....XX.. ........ ...XXX.. ....XX.. ....XX.. ....XX.. .XX.XX.. ..XXX..."},
    {'k', in_all, ".XX..... .XX..... .XX..XX. .XX.XX.. .XXXX... .XX.XX.. .XX..XX. ........"},
    {'l', in_all, "..XXX... ...XX... ...XX... ...XX... ...XX... ...XX... ..XXXX.. ........"},
    {'m', in_all, "........ ........ XXX.XX.. XXXXXXX. XX.X.XX. XX.X.XX. XX...XX. ........"},
    {'n', in_all, "........ ........ .XXXXX.. .XX..XX. .XX..XX. .XX..XX. .XX..XX. ........"},
    {'o', in_all, "........ ........ ..XXXX.. .XX..XX. .XX..XX. .XX..XX. ..XXXX.. ........"},
    {'p', in_all, "........ ........ .XXXXX.. .XX..XX. .XX..XX. .XXXXX.. .XX..... .XX....."},
    {'q', in_all, "........ ........ ..XXXXX. .XX..XX. .XX..XX. ..XXXXX. .....XX. .....XX."},
    {'r', in_all, "........ ........ .XX.XX.. .XXX.XX. .XX..... .XX..... .XX..... ........"},
    {'s', in_all, "........ ........ ..XXXXX. .XX..... ..XXXX.. .....XX. .XXXXX.. ........"},
    {'t', in_all, "..XX.... ..XX.... .XXXXX.. ..XX.... ..XX.... ..XX.XX. ...XXX.. ........"},
    {'u', in_all, "........ ........ .XX..XX. .XX..XX. .XX..XX. .XX..XX. ..XXXXX. ........"},
    {'v', in_all, "........ ........ .XX..XX. .XX..XX. .XX..XX. ..XXXX.. ...XX... ........"},
    {'w', in_all, "........ ........ XX...XX. XX.X.XX. XX.X.XX. XXXXXXX. .XX.XX.. ........"},
    {'x', in_all, "........ ........ .XX..XX. ..XXXX.. ...XX... ..XXXX.. .XX..XX. ........"},
    {'y', in_all, "........ ........ .XX..XX. .XX..XX. .XX..XX. ..XXXXX. .....XX. .XXXXX.."},
    {'z', in_all, "........ ........ .XXXXXX. ....XX.. ...XX... ..XX.... .XXXXXX. ........"},
    // punctuation and signs
    {'!', in_all, "...XX... ...XX... ...XX... ...XX... ...XX... ........ ...XX... ........"},
    {'"', in_all, ".XX.XX.. .XX.XX.. .XX.XX.. ........ ........ ........ ........ ........"},
    {'#', in_all, ".XX.XX.. .XX.XX.. XXXXXXX. .XX.XX.. XXXXXXX. .XX.XX.. .XX.XX.. ........"},
    {'$', in_all, "...XX... ..XXXXX. .XX..... ..XXXX.. .....XX. .XXXXX.. ...XX... ........"},
    {'%', in_all, "XX...... XX...XX. ....XX.. ...XX... ..XX.... .XX...XX ......XX ........"},
    {'&', in_all, "..XXX... .XX.XX.. ..XXX... .XXX.XX. XX.XXX.. XX..XX.. .XXX.XX. ........"},
    {'\'', in_all, "...XX... ...XX... ..XX.... ........ ........ ........ ........ ........"},
    {'(', in_all, "....XX.. ...XX... ..XX.... ..XX.... ..XX.... ...XX... ....XX.. ........"},
    {')', in_all, "..XX.... ...XX... ....XX.. ....XX.. ....XX.. ...XX... ..XX.... ........"},
    {'*', in_all, "........ .XX..XX. ..XXXX.. XXXXXXXX ..XXXX.. .XX..XX. ........ ........"},
    {'+', in_all, "........ ...XX... ...XX... .XXXXXX. ...XX... ...XX... ........ ........"},
    {',', in_all, "........ ........ ........ ........ ........ ...XX... ...XX... ..XX...."},
    {'-', in_all, "........ ........ ........ .XXXXXX. ........ ........ ........ ........"},
    {'.', in_all, "........ ........ ........ ........ ........ ...XX... ...XX... ........"},
    {'/', in_all, "......XX .....XX. ....XX.. ...XX... ..XX.... .XX..... XX...... ........"},
    {':', in_all, "........ ...XX... ...XX... ........ ........ ...XX... ...XX... ........"},
    {';', in_all, "........ ...XX... ...XX... ........ ........ ...XX... ...XX... ..XX...."},
    {'<', in_all, "....XX.. ...XX... ..XX.... .XX..... ..XX.... ...XX... ....XX.. ........"},
    {'=', in_all, "........ ........ .XXXXXX. ........ .XXXXXX. ........ ........ ........"},
    {'>', in_all, ".XX..... ..XX.... ...XX... ....XX.. ...XX... ..XX.... .XX..... ........"},
    {'?', in_all, "..XXXX.. .XX..XX. .....XX. ....XX.. ...XX... ........ ...XX... ........"},
    {'@', in_all, "..XXXX.. .XX..XX. .XX.XXX. .XX.XXX. .XX.XXX. .XX..... ..XXXX.. ........"},
    {'[', in_all, "..XXXX.. ..XX.... ..XX.... ..XX.... ..XX.... ..XX.... ..XXXX.. ........"},
    {'\\', in_all, "XX...... .XX..... ..XX.... ...XX... ....XX.. .....XX. ......XX ........"},
    {']', in_all, "..XXXX.. ....XX.. ....XX.. ....XX.. ....XX.. ....XX.. ..XXXX.. ........"},
    {'^', in_all, "...XX... ..XXXX.. .XX..XX. ........ ........ ........ ........ ........"},
    {'_', in_all, "........ ........ ........ ........ ........ ........ ........ XXXXXXXX"},
    {'`', in_symbol_tables, "..XX.... ...XX... ....XX.. ........ ........ ........ ........ ........"},
    {'{', in_all, "....XXX. ...XX... ...XX... .XXX.... ...XX... ...XX... ....XXX. ........"},
    {'|', in_all, "...XX... ...XX... ...XX... ...XX... ...XX... ...XX... ...XX... ........"},
    {'}', in_all, ".XXX.... ...XX... ...XX... ....XXX. ...XX... ...XX... .XXX.... ........"},
    {'~', in_symbol_tables, ".XXX.XX. XX.XXX.. ........ ........ ........ ........ ........ ........"},
    // the Nordic letters at their Latin-1 codes (copied 64 codes lower below)
    {196, in_all, ".XX..XX. ...XX... ..XXXX.. .XX..XX. .XXXXXX. .XX..XX. .XX..XX. ........"},
    {197, in_all, "...XX... ..X..X.. ...XX... ..XXXX.. .XX..XX. .XXXXXX. .XX..XX. ........"},
    {214, in_all, ".XX..XX. ..XXXX.. .XX..XX. .XX..XX. .XX..XX. .XX..XX. ..XXXX.. ........"},
    {228, in_all, ".XX..XX. ........ ..XXXX.. .....XX. ..XXXXX. .XX..XX. ..XXXXX. ........"},
    {229, in_all, "...XX... ..X..X.. ...XX... ..XXXXX. .XX..XX. .XX..XX. ..XXXXX. ........"},
    {246, in_all, ".XX..XX. ........ ..XXXX.. .XX..XX. .XX..XX. .XX..XX. ..XXXX.. ........"},
    // arrows: up, down, right, left (the graph windows' buttons)
    {24, in_all, "...XX... ..XXXX.. .XXXXXX. ...XX... ...XX... ...XX... ...XX... ........"},
    {25, in_all, "...XX... ...XX... ...XX... ...XX... .XXXXXX. ..XXXX.. ...XX... ........"},
    {26, in_all, "........ ....XX.. .....XX. XXXXXXXX .....XX. ....XX.. ........ ........"},
    {27, in_all, "........ ..XX.... .XX..... XXXXXXXX .XX..... ..XX.... ........ ........"},
    // further symbols
    {3, in_symbol_tables, "........ .XX.XX.. XXXXXXX. XXXXXXX. .XXXXX.. ..XXX... ...X.... ........"},
    {4, in_symbol_tables, "...X.... ..XXX... .XXXXX.. XXXXXXX. .XXXXX.. ..XXX... ...X.... ........"},
    {7, in_symbol_tables, "........ ........ ...XX... ..XXXX.. ..XXXX.. ...XX... ........ ........"},
    {9, in_symbol_tables, "........ ..XXXX.. .XX..XX. .X....X. .XX..XX. ..XXXX.. ........ ........"},
    {16, in_symbol_tables, ".X...... .XXX.... .XXXXX.. .XXXXXX. .XXXXX.. .XXX.... .X...... ........"},
    {17, in_symbol_tables, "......X. ....XXX. ..XXXXX. .XXXXXX. ..XXXXX. ....XXX. ......X. ........"},
    {18, in_symbol_tables, "...XX... ..XXXX.. .XXXXXX. ...XX... .XXXXXX. ..XXXX.. ...XX... ........"},
    {29, in_symbol_tables, "........ ..X..X.. .XX..XX. XXXXXXXX .XX..XX. ..X..X.. ........ ........"},
    {30, in_symbol_tables, "........ ...XX... ..XXXX.. .XXXXXX. XXXXXXXX ........ ........ ........"},
    {31, in_symbol_tables, "........ XXXXXXXX .XXXXXX. ..XXXX.. ...XX... ........ ........ ........"},
    {127, in_symbol_tables, "........ ...X.... ..XXX... .XX.XX.. XX...XX. XX...XX. XXXXXXX. ........"},
    {176, in_symbol_tables, "..XXX... .XX.XX.. ..XXX... ........ ........ ........ ........ ........"},
    {177, in_symbol_tables, "...XX... ...XX... .XXXXXX. ...XX... ...XX... ........ .XXXXXX. ........"},
    {178, in_symbol_tables, ".XXX.... ....XX.. ..XX.... .XXXXX.. ........ ........ ........ ........"},
    {181, in_symbol_tables, "........ ........ .XX..XX. .XX..XX. .XX..XX. .XXXXX.. .XX..... XX......"},
    {183, in_symbol_tables, "........ ........ ........ ...XX... ...XX... ........ ........ ........"},
    {215, in_symbol_tables, "........ .XX..XX. ..XXXX.. ...XX... ..XXXX.. .XX..XX. ........ ........"},
    {247, in_symbol_tables, "........ ...XX... ........ .XXXXXX. ........ ...XX... ........ ........"},
};

// Tall shapes that are not a stretch of the small one: the capital A of
// the tall tables has a flat top. 12 rows, final columns.
constexpr glyph_drawing tall_drawings[] = {
    {'A', in_8x12 | in_8x13,
     ".XXXX... XX..XX.. XX..XX.. XX..XX.. XXXXXX.. XX..XX.. XX..XX.. XX..XX.. XX..XX.. ........ ........ ........"},
    {196, in_8x12 | in_8x13,
     "XX..XX.. ........ .XXXX... XX..XX.. XX..XX.. XXXXXX.. XX..XX.. XX..XX.. XX..XX.. ........ ........ ........"},
    {197, in_8x12 | in_8x13,
     "..XX.... .X..X... ..XX.... .XXXX... XX..XX.. XX..XX.. XXXXXX.. XX..XX.. XX..XX.. ........ ........ ........"},
};
// clang-format on

// The Nordic letters are also found 64 codes below their Latin-1 codes.
constexpr int nordic_codes[] = {196, 197, 214, 228, 229, 246};

// Checks the fixed layout that drawing_row relies on: 8 cells and then one blank, so row r begins
// at character r * 9. Stops at the first wrong character, and tells a missing or extra row by the
// total length.
constexpr bool drawing_is_valid(const char* s, int rows)
{
  int n = 0;
  for (; s[n]; n++) {
    // Indexes 8, 17, 26 and so on are the blanks between rows; every other index must hold 'X' or
    // '.'.
    bool separator = n % 9 == 8;
    if (separator ? s[n] != ' ' : (s[n] != 'X' && s[n] != '.')) return false;
  }
  // The last row has no blank after it, hence the minus one: 8 rows make 8 * 9 - 1 = 71
  // characters, 12 rows make 107.
  return n == rows * 9 - 1;
}

// Walks both lists at compile time, each with its own row count. Checking the code range here
// keeps d.code * Rows + r inside the table when build_table writes.
constexpr bool all_drawings_valid()
{
  for (const glyph_drawing& d : drawings)
    if (!drawing_is_valid(d.rows, 8) || d.code < 0 || d.code > 255) return false;
  for (const glyph_drawing& d : tall_drawings)
    if (!drawing_is_valid(d.rows, 12) || d.code < 0 || d.code > 255) return false;
  return true;
}
// Turns a mistyped drawing into a build error with a readable message, instead of a misshapen
// glyph on the screen.
static_assert(all_drawings_valid(), "a glyph drawing is malformed");

// Packs row r of a drawing into one table byte, with column 0 in bit 7. select_font unpacks with
// the same order, reading column c from bit 7 - c. Example: "..XXXX.." sets 0x20, 0x10, 0x08 and
// 0x04, giving 0x3C. The row must exist in the string; a validated 8-row drawing allows r = 0..7.
constexpr uint8_t drawing_row(const char* s, int r)
{
  uint8_t b = 0;
  for (int c = 0; c < 8; c++)
    if (s[r * 9 + c] == 'X') b = uint8_t(b | (0x80 >> c));
  return b;
}

// The tall tables need 9 rows for the 7 above the baseline: one row of
// the upper part (0..2) and one of the lower part (3..6) is shown twice.
// A row that repeats a neighbour (a straight stroke, or the blank above a
// small letter) is taken first, so bars stay evenly spaced and every
// small letter begins on the same tall row.
constexpr bool repeats_neighbour(const uint8_t* small, int r)
{
  // Only rows 0..6 are compared with each other. The r < 6 test keeps row 6 from being matched
  // with the descender row 7, and r > 0 keeps the index from going below the array.
  return (r > 0 && small[r] == small[r - 1]) || (r < 6 && small[r] == small[r + 1]);
}

// Returns a row number of the small glyph, not a position in candidates. The order of candidates
// is the order of preference, and the first entry is also the fallback when no candidate repeats a
// neighbour, so the list must not be empty.
constexpr int doubled_row(const uint8_t* small, const int* candidates, int count)
{
  for (int i = 0; i < count; i++)
    if (repeats_neighbour(small, candidates[i])) return candidates[i];
  // Reached by '0', for example: its rows 0..6 are 3C 66 6E 7E 76 66 3C, no two neighbours are
  // equal, and so rows 1 and 5 are doubled.
  return candidates[0];
}

// Tall row t shows small row source[t] (-1 blank).
constexpr void tall_row_sources(const uint8_t* small, int* source)
{
  // Row 1 leads because it is the fallback for the upper part. In 'D' row 1 (6C) differs from rows
  // 0 and 2, but row 2 equals row 3 (both 66), so row 2 is doubled there.
  constexpr int upper[] = {1, 2, 0};
  // Row 5 leads for the same reason. In '5' row 5 (66) has no equal neighbour while rows 3 and 4
  // are both 06, so row 4 is doubled.
  constexpr int lower[] = {5, 4, 3, 6};
  // d1 lies in 0..2 and d2 in 3..6, so they can't be the same row and exactly two rows are added.
  // The loop below therefore writes 9 entries, and the three after it fill the 12 that source must
  // have room for.
  int d1 = doubled_row(small, upper, 3);
  int d2 = doubled_row(small, lower, 4);
  int t = 0;
  for (int r = 0; r < 7; r++) {
    source[t++] = r;
    // Row 3 lands on tall row 4 and row 6 on tall row 8 whichever rows are doubled, so all
    // stretched glyphs share one baseline. 'D' gives 0 1 2 2 3 4 4 5 6, then 7 -1 -1.
    if (r == d1 || r == d2) source[t++] = r;
  }
  // Row 7 is shown once and is always tall row 9, directly below the baseline row.
  source[t++] = 7;  // descenders
  source[t++] = -1;
  source[t++] = -1;
}

// Builds one table in three passes whose order matters: stretched or plain drawings first, then
// the tall drawings over them, then the copies of the Nordic letters, which must pick up the final
// shapes. Rows and the table bit have to belong together, as the code uses Rows for the layout and
// the bit only for choosing drawings.
template <int Rows>
constexpr std::array<uint8_t, 256 * Rows> build_table(int table)
{
  // Zero-filled, so a code without a drawing for this table becomes a blank glyph; select_font
  // expands all 256 codes.
  std::array<uint8_t, 256 * Rows> t{};
  // The 13-row glyphs stand one row lower than the 12-row ones.
  int top = Rows == 13 ? 1 : 0;
  for (const glyph_drawing& d : drawings) {
    if (!(d.tables & table)) continue;
    uint8_t small[8] = {};
    // Gathered over all 8 rows before anything is shifted, because the glyph must move as a whole.
    // Shifting row by row would bend its strokes.
    bool left_column_used = false;
    for (int r = 0; r < 8; r++) {
      small[r] = drawing_row(d.rows, r);
      if (small[r] & 0x80) left_column_used = true;
    }
    // The 8-row table takes the drawing as it is, neither stretched nor shifted. The continue also
    // keeps the 12-row loop below from running into the next glyph's bytes.
    if (Rows == 8) {
      for (int r = 0; r < 8; r++) t[d.code * Rows + r] = small[r];
      continue;
    }
    int source[12] = {};
    tall_row_sources(small, source);
    for (int r = 0; r < 12; r++) {
      int s = source[r];
      // The -1 entries must be caught before small is indexed; they become blank rows.
      uint8_t b = s < 0 ? 0 : small[s];
      // Bit 7 is clear in every row here, so the shift loses no ink: the top of '0' goes from 0x3C
      // to 0x78. 'M' has ink in column 0 and stays where it is.
      if (!left_column_used) b = uint8_t(b << 1);
      // With 13 rows, tall rows 0..11 go to rows 1..12 and row 0 keeps its zero from the start.
      t[d.code * Rows + top + r] = b;
    }
  }
  if (Rows != 8) {
    for (const glyph_drawing& d : tall_drawings) {
      if (!(d.tables & table)) continue;
      // Plain assignment replaces all 12 rows stretched from the small drawing of the same code.
      // These drawings are already in their final columns, so the left shift is not applied.
      for (int r = 0; r < 12; r++) t[d.code * Rows + top + r] = drawing_row(d.rows, r);
      for (int r = 12; r < Rows - top; r++) t[d.code * Rows + top + r] = 0;
    }
  }
  // Runs after the tall drawings so that code 132, the copy of 196, gets the tall shape too. The
  // targets 132, 133, 150, 164, 165 and 182 have no drawings of their own, so nothing is
  // overwritten.
  for (int code : nordic_codes)
    for (int r = 0; r < Rows; r++) t[(code - 64) * Rows + r] = t[code * Rows + r];
  return t;
}

}  // namespace

// Defined outside the unnamed namespace, and with the extern declarations of fonts.h in view: a
// constexpr variable would otherwise be local to this source file, and font_of_scale could not
// link to it.
constexpr std::array<uint8_t, 256 * 8> font_8x8 = build_table<8>(in_8x8);
constexpr std::array<uint8_t, 256 * 12> font_8x12 = build_table<12>(in_8x12);
// The template argument must equal the row count in the array type, and the bit must name the same
// table; font_of_scale pairs this one with 13 rows.
constexpr std::array<uint8_t, 256 * 13> font_8x13 = build_table<13>(in_8x13);
