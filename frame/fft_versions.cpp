/*
 * Decides which FFT implementations each of the three transforms may use on this processor. A
 * version parameter is a position in a list picked by fft1mode or by the number of RF channels;
 * the list gives a row of the version table, and the row's flags are held against mmx_present and
 * sse_present. The parameter check and the editor's upper limits read the same lists and flags, so
 * both flags must be set before either is asked.
 */
#include "frame/fft_versions.h"

#include "platform/cpu_features.h"

// The lists below refer to these rows by index, so a new version belongs at the end, and moving a
// row means renumbering the lists. Row 11 alone needs SSE; rows 12, 14 and 17 need MMX.
const fft_version fft_version_table[fft_version_count] = {
    {1, 1, 15, 0, 0, "Approx Radix 2 DIF C"},
    {1, 1, 15, 0, 0, "Approx Radix 2 DIF ASM"},
    {2, 2, 14, 0, 0, "Split radix DIT C"},
    {4, 0, 15, 0, 0, "Twin approx Radix 4 DIT C"},
    {4, 0, 15, 0, 0, "Approx Radix 4 DIT C"},
    {1, 1, 15, 0, 0, "Twin approx radix 2 DIF ASM"},
    {4, 0, 15, 0, 0, "Radix 4 DIT C"},
    {1, 1, 15, 0, 0, "Radix 2 DIF C"},
    {1, 1, 15, 0, 0, "Radix 2 DIF ASM"},
    {1, 1, 15, 0, 0, "Twin radix 2 DIF ASM"},
    {4, 0, 15, 0, 0, "Twin Radix 4 DIT C"},
    {4, 0, 15, 0, 1, "Twin Radix 4 DIT SIMD"},
    {4, 0, 15, 1, 0, "Twin Radix 4 DIT MMX"},
    {4, 0, 15, 0, 0, "Quad Radix 4 DIT C"},
    {4, 0, 15, 1, 0, "Quad Radix 4 DIT MMX"},
    // Rows 15 and 16 repeat the texts of rows 7 and 10: they are the second
    // FFT's radix-2 and twin versions, whose tables are built like those of
    // the radix-4 versions.
    {4, 0, 15, 0, 0, "Radix 2 DIF C"},
    {4, 0, 15, 0, 0, "Twin Radix 4 DIT C"},
    {4, 0, 15, 1, 0, "Radix 4 DIT MMX"},
};

// Parameters hold the position, not the row: with fft1mode 3, position 3 means row 6. Inserting an
// entry in the middle would change what existing parameters select.
const int32_t fft1_version_list[4][fft1_version_positions] = {
    {2, -1, -1, -1, -1, -1, -1, -1},
    {2, -1, -1, -1, -1, -1, -1, -1},
    {7, 8, 6, -1, -1, -1, -1, -1},
    {7, 8, 9, 6, 10, 11, -1, -1},
};

// The empty first line lets the channel count index the list directly, without subtracting 1.
const int32_t fft1back_version_list[3][fft_rf_version_positions] = {
    {-1, -1, -1, -1},
    {10, 12, -1, -1},
    {13, 14, -1, -1},
};

const int32_t fft2_version_list[3][fft_rf_version_positions] = {
    {-1, -1, -1, -1},
    {15, 6, 17, -1},
    {15, 16, 12, -1},
};

const char fft1_version_message[] = "FFT1 version incompatible with A/D mode";
const char fft_simd_message[] = "Parameters say use SIMD - not supported by computer!";
const char fft_mmx_message[] = "Parameters say use MMX - not supported by computer!";
const char fft1back_version_message[] = "Backwards FFT1 version incompatible with no of channels";
const char fft2_version_message[] = "FFT2 version incompatible with no of channels";

int fft1_version_row(int fft1mode, int position)
{
  if (fft1mode < 0 || fft1mode > 3) return -1;
  if (position < 0 || position >= fft1_version_positions) return -1;
  return fft1_version_list[fft1mode][position];
}

int fft1back_version_row(int rf_channels, int position)
{
  if (rf_channels < 1 || rf_channels > 2) return -1;
  if (position < 0 || position >= fft_rf_version_positions) return -1;
  return fft1back_version_list[rf_channels][position];
}

int fft2_version_row(int rf_channels, int position)
{
  if (rf_channels < 1 || rf_channels > 2) return -1;
  if (position < 0 || position >= fft_rf_version_positions) return -1;
  return fft2_version_list[rf_channels][position];
}

// The row indexes the table unchecked, so callers must rule out -1 first.
static bool lacks_mmx(int row) { return fft_version_table[row].mmx != 0 && mmx_present == 0; }
static bool lacks_sse(int row) { return fft_version_table[row].simd != 0 && sse_present == 0; }

// With the second FFT disabled, the backward and second positions are not looked at, so bad values
// there pass. SSE is tested for the first transform only, because the other two lists hold no SIMD
// row.
const char* check_fft_versions(int fft1mode, int rf_channels, int second_fft_enabled, int fft1_position,
                               int fft1back_position, int fft2_position)
{
  int fft1 = fft1_version_row(fft1mode, fft1_position);
  if (fft1 < 0) return fft1_version_message;
  if (lacks_sse(fft1)) return fft_simd_message;
  if (!second_fft_enabled) return nullptr;
  if (lacks_mmx(fft1)) return fft_mmx_message;
  int back = fft1back_version_row(rf_channels, fft1back_position);
  if (back < 0) return fft1back_version_message;
  if (lacks_mmx(back)) return fft_mmx_message;
  int fft2 = fft2_version_row(rf_channels, fft2_position);
  if (fft2 < 0) return fft2_version_message;
  if (lacks_mmx(fft2)) return fft_mmx_message;
  return nullptr;
}

// The last valid position, then lowered while its row cannot run here:
// first past SIMD rows (only the first FFT has one), then past MMX rows.
static int upper_limit(const int32_t* list, int size)
{
  int pos = -1;
  // The scan overwrites pos and does not stop at the first -1, so a gap inside a list would not
  // hide later entries.
  for (int i = 0; i < size; i++)
    if (list[i] >= 0) pos = i;
  // An empty list gives 0, the same as the lower limit, and the loops below never index with -1.
  if (pos < 0) return 0;
  while (pos > 0 && lacks_sse(list[pos])) pos--;
  while (pos > 0 && lacks_mmx(list[pos])) pos--;
  // For fft1mode 3 the last entry is position 5, row 11; without SSE the limit drops to 4, row 10.
  // Positions under the limit are not tested, so rows that need processor support must stay at the
  // end of their list.
  return pos;
}

int fft1_version_upper_limit(int fft1mode)
{
  if (fft1mode < 0 || fft1mode > 3) return 0;
  return upper_limit(fft1_version_list[fft1mode], fft1_version_positions);
}

int fft1back_version_upper_limit(int rf_channels)
{
  if (rf_channels < 1 || rf_channels > 2) return 0;
  return upper_limit(fft1back_version_list[rf_channels], fft_rf_version_positions);
}

int fft2_version_upper_limit(int rf_channels)
{
  if (rf_channels < 1 || rf_channels > 2) return 0;
  return upper_limit(fft2_version_list[rf_channels], fft_rf_version_positions);
}
