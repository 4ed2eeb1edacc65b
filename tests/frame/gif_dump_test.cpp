// GIF encoder and screen dump: files are decoded by a strict decoder of
// our own and by ImageMagick, and compared with the picture.
#include <gtest/gtest.h>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "frame/errors.h"
#include "frame/file_names.h"
#include "frame/fonts/fonts.h"
#include "frame/gif_dump.h"
#include "frame/key_ring.h"
#include "frame/mode_params.h"
#include "frame/screen.h"
#include "frame/services.h"
#include "frame/textkit.h"
#include "frame/threads.h"
#include "tests/frame/key_ring_util.h"
#include "tests/frame/semaphore_util.h"

namespace {

// ---- a strict GIF reader -------------------------------------------------

struct gif_read {
  bool ok = false;
  std::string why;
  int width = 0, height = 0;
  // Packed byte of the screen descriptor: bit 7 says that a global table follows, the low three
  // bits give its size.
  int flags = 0;
  int table_entries = 0;
  std::vector<uint8_t> table;  // r g b per entry
  int min_code_size = 0;
  // Stays -1 when the stream is too short to hold even one code.
  int first_code = -1;  // the first code of the stream
  int first_code_width = 0;
  int clear_codes = 0;  // clear codes after the first
  int widest_code = 0;
  std::vector<int> block_lengths;
  std::vector<int> pixels;  // colour-table indices
};

// Keeps a reference to the bytes, so the vector must outlive the reader. Ask more(w) before
// get(w), because get does no bounds check of its own.
struct bit_reader {
  const std::vector<uint8_t>& data;
  size_t bit = 0;
  bool more(int w) const { return bit + size_t(w) <= data.size() * 8; }
  int get(int w)
  {
    int v = 0;
    // GIF codes are packed from the low bit up and may straddle bytes. With a first byte of 0x44
    // (binary 01000100), get(3) returns bits 0 to 2, which make 4, and the next get(3) returns
    // bits 3 to 5, which make 0.
    for (int i = 0; i < w; i++, bit++) v |= ((data[bit >> 3] >> (bit & 7)) & 1) << i;
    return v;
  }
};

// Accepts a narrow form of GIF: a GIF87a header, a global colour table, one image that covers the
// whole screen, its data blocks and the trailer as the very last byte. Extension blocks, local
// tables and interlacing are refused. The first rule broken ends the reading with ok still false
// and the rule named in why; fields read before that point keep their values.
gif_read read_gif(const std::vector<uint8_t>& f)
{
  gif_read g;
  size_t p = 0;
  auto need = [&](size_t n) { return p + n <= f.size(); };
  // Little-endian 16-bit value: bytes 64 and 1 give 64 + 256 = 320. There is no bounds check here;
  // the need(13) and need(11) tests cover each call.
  auto word = [&]() {
    int v = f[p] | (f[p + 1] << 8);
    p += 2;
    return v;
  };
  // 13 bytes are the 6 of the signature and the 7 of the screen descriptor. The length test comes
  // first so that memcmp never runs past a short or empty file.
  if (!need(13) || memcmp(f.data(), "GIF87a", 6) != 0) {
    g.why = "signature";
    return g;
  }
  p = 6;
  g.width = word();
  g.height = word();
  g.flags = f[p++];
  if (f[p++] != 0 || f[p++] != 0) {
    g.why = "background/aspect";
    return g;
  }
  if (!(g.flags & 0x80)) {
    g.why = "no global table";
    return g;
  }
  // The size field counts in powers of two: 0 means 2 entries, 4 means 32, 7 means 256.
  g.table_entries = 1 << ((g.flags & 7) + 1);
  if (!need(size_t(g.table_entries) * 3)) {
    g.why = "table";
    return g;
  }
  g.table.assign(f.begin() + long(p), f.begin() + long(p) + g.table_entries * 3);
  p += size_t(g.table_entries) * 3;
  // 11 bytes cover the separator, four 16-bit words, the image flags and the minimum code size, so
  // the reads down to the first data block need no further test.
  if (!need(11) || f[p++] != ',') {
    g.why = "separator";
    return g;
  }
  if (word() != 0 || word() != 0) {
    g.why = "left/top";
    return g;
  }
  if (word() != g.width || word() != g.height) {
    g.why = "image size";
    return g;
  }
  // A set bit here would mean a local colour table or interlaced rows, which the decoding below
  // does not handle.
  if (f[p++] != 0) {
    g.why = "image flags";
    return g;
  }
  g.min_code_size = f[p++];
  std::vector<uint8_t> data;
  // Each block is a length byte and that many bytes, and a length of zero ends the list. The
  // contents are joined into one run first because a code may begin in one block and end in the
  // next.
  for (;;) {
    if (!need(1)) {
      g.why = "blocks end early";
      return g;
    }
    int n = f[p++];
    if (n == 0) break;
    if (!need(size_t(n))) {
      g.why = "block short";
      return g;
    }
    g.block_lengths.push_back(n);
    data.insert(data.end(), f.begin() + long(p), f.begin() + long(p) + n);
    p += size_t(n);
  }
  if (!need(1) || f[p++] != ';' || p != f.size()) {
    g.why = "trailer";
    return g;
  }
  // A block may be shorter than 255 bytes only if it is the last one. Writing the bound as i + 1 <
  // size avoids the unsigned wrap that size - 1 would give for an empty list.
  for (size_t i = 0; i + 1 < g.block_lengths.size(); i++)
    if (g.block_lengths[i] != 255) {
      g.why = "short inner block";
      return g;
    }

  const int m = g.min_code_size;
  // Codes below clear stand for single colours, then come clear and end, and new strings start at
  // clear + 2. For a code size of 2 that is colours 0 to 3, clear 4, end 5 and the first string at
  // 6.
  const int clear = 1 << m, end = clear + 1;
  // Each table string is stored as the code of its prefix plus one last colour. The first colour
  // is kept as well, so that finding it needs no walk down the chain.
  std::vector<int> prefix(4096), suffix(4096), first(4096);
  // Walks from the last colour back to the root, whose prefix is -1, and so collects the string
  // backwards; it is appended in reverse.
  auto string_of = [&](int c, std::vector<int>& out) {
    std::vector<int> rev;
    while (c >= 0) {
      rev.push_back(suffix[c]);
      c = prefix[c];
    }
    out.insert(out.end(), rev.rbegin(), rev.rend());
  };
  bit_reader br{data};
  int w = m + 1, next = clear + 2, old = -1;
  bool ended = false, seen_first = false;
  const size_t total = size_t(g.width) * size_t(g.height);
  for (int i = 0; i < clear; i++) {
    prefix[i] = -1;
    suffix[i] = i;
    first[i] = i;
  }
  // When fewer than w bits remain the loop stops with ended still false, so a stream without an
  // end code, or with one written at too small a width, is reported below.
  while (br.more(w)) {
    int c = br.get(w);
    if (!seen_first) {
      seen_first = true;
      g.first_code = c;
      g.first_code_width = w;
    }
    if (w > g.widest_code) g.widest_code = w;
    if (c == clear) {
      // After the very first code the bit position equals its width, so an opening clear code is
      // not counted, while any later one is.
      if (br.bit != size_t(w)) g.clear_codes++;
      w = m + 1;
      next = clear + 2;
      old = -1;
      continue;
    }
    if (c == end) {
      ended = true;
      break;
    }
    // The code after a clear has no predecessor: it must be a plain colour, and it adds no table
    // entry.
    if (old < 0) {
      if (c >= clear) {
        g.why = "first code not a colour";
        return g;
      }
      g.pixels.push_back(c);
      old = c;
      continue;
    }
    // A code equal to next is legal although its entry is not made yet: the encoder may use a
    // string in the step right after defining it. Anything higher cannot have been defined.
    if (c > next || (c == next && next >= 4096)) {
      g.why = "code out of table";
      return g;
    }
    // For the not yet defined code the new string is the old one plus its own first colour. Three
    // pixels of colour 1 at code size 2 arrive as codes 1 and 6: code 6 equals next, k becomes
    // first[1] = 1, and the string is 1 1.
    int k = c < next ? first[c] : first[old];
    if (next < 4096) {
      prefix[next] = old;
      suffix[next] = k;
      first[next] = first[old];
      next++;
      // The width grows as soon as the next free code needs another bit. At code size 2, entries 6
      // and 7 bring next to 8, so the following code is read with 4 bits. At 12 bits the width
      // stays, and a full table takes no more entries until a clear code.
      if (next >= (1 << w) && w < 12) w++;
    }
    // Must follow the table update, because c may be the entry just added.
    string_of(c, g.pixels);
    old = c;
    // Tested after each code, since one code can stand for thousands of pixels and a damaged
    // stream could otherwise grow the vector far beyond the picture.
    if (g.pixels.size() > total) {
      g.why = "too many pixels";
      return g;
    }
  }
  if (!ended) {
    g.why = "no end code at its width";
    return g;
  }
  if (g.pixels.size() != total) {
    g.why = "pixel count";
    return g;
  }
  // Only the padding of the last byte may follow the end code.
  if ((br.bit + 7) / 8 != data.size()) {
    // Reached when whole bytes follow the end code. An end at bit 17, for example, needs 3 bytes,
    // and a fourth is refused.
    g.why = "data after end code";
    return g;
  }
  // The code size can allow more colours than the table has: with a table of 2 and a code size of
  // 2, colours 2 and 3 decode but have no entry.
  for (int px : g.pixels)
    if (px >= g.table_entries) {
      g.why = "index beyond table";
      return g;
    }
  g.ok = true;
  return g;
}

// A file that cannot be opened gives an empty vector, which read_gif then refuses as a bad
// signature.
std::vector<uint8_t> file_bytes(const std::string& path)
{
  std::vector<uint8_t> v;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return v;
  // An int, so that a byte of 0xFF stays distinct from EOF.
  int c;
  while ((c = fgetc(f)) != EOF) v.push_back(uint8_t(c));
  fclose(f);
  return v;
}

// ImageMagick's reading of the file as r g b bytes per pixel.
std::vector<uint8_t> imagemagick_rgb(const std::string& path)
{
  // Messages are dropped and the exit status is not looked at; a failed conversion shows up as too
  // few bytes when the caller compares.
  std::string cmd = "convert '" + path + "' -depth 8 rgb:- 2>/dev/null";
  std::vector<uint8_t> v;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return v;
  int c;
  while ((c = fgetc(p)) != EOF) v.push_back(uint8_t(c));
  pclose(p);
  return v;
}

// Returns format, width and height, such as "GIF 320 200", or an empty string when the command
// cannot be started.
std::string imagemagick_identify(const std::string& path)
{
  std::string cmd = "identify -format '%m %w %h' '" + path + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "";
  char buf[256] = {};
  size_t n = fread(buf, 1, sizeof buf - 1, p);
  pclose(p);
  return std::string(buf, n);
}

// ---- pictures ------------------------------------------------------------

int picture_width = 0;
// Kept outside the fixture because gif_put_image receives picture_pixel as a plain function of x
// and y. Rows are stored one after another, so picture_width must always match the picture;
// make_picture sets both together.
std::vector<uint8_t> picture;
int picture_pixel(int x, int y) { return picture[size_t(y) * size_t(picture_width) + size_t(x)]; }

class GifEncoder : public ::testing::Test {
 protected:
  std::string dir;
  void SetUp() override
  {
    char tmpl[] = "/tmp/gif_encoder_XXXXXX";
    // mkdtemp writes the final name over the X characters, hence a writable array and not a string
    // literal.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

  // Encodes `picture` with `colours` table entries whose colours are
  // grey levels 4 * index (6-bit values).
  int encode(const std::string& path, int w, int h, int colours)
  {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return -1;
    // The order of calls matters: begin, then all colours, then the pixels, then finish. A failure
    // on the way calls gif_abandon instead of gif_finish and hands back the encoder's own code,
    // while -1 means the file could not be opened.
    int r = gif_begin(f, w, h, colours, 6);
    if (r) {
      gif_abandon();
      return r;
    }
    // Index 1 gets 4, 2, 62. The three values together repeat every 64 indices, so in a picture of
    // 256 colours entries 0 and 64 look alike; only the comparison of indices by the strict reader
    // tells them apart.
    for (int j = 0; j < colours; j++) set_gif_colour(j, (j * 4) & 63, (j * 2) & 63, 63 - (j & 63));
    r = gif_put_image(0, 0, -1, -1, picture_pixel);
    if (r) {
      gif_abandon();
      return r;
    }
    return gif_finish();
  }
};

// The generator is seeded by the caller, so each test gets the same picture on every run.
void make_picture(int w, int h, int colours, unsigned seed, int noise_percent)
{
  picture_width = w;
  picture.assign(size_t(w) * size_t(h), 0);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      uint8_t v;
      // The percentage decides pixel by pixel: 100 makes every pixel random, 0 none. The others
      // form blocks 37 wide and 11 high: with 5 colours, pixel (80, 25) lies in block 2, 2 and
      // gets colour 4.
      if (int(rng() % 100) < noise_percent)
        v = uint8_t(rng() % unsigned(colours));
      else
        v = uint8_t(((x / 37) + (y / 11)) % colours);  // long runs
      picture[size_t(y) * size_t(w) + size_t(x)] = v;
    }
}

TEST_F(GifEncoder, BitsForCount)
{
  // The result is the smallest number of bits whose power of two reaches the count, except that a
  // count of 1 still takes one bit, since a GIF table has at least two entries.
  const int cases[][2] = {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {16, 4}, {17, 5}, {256, 8}};
  for (auto& c : cases) EXPECT_EQ(bits_for_count(c[0]), c[1]) << c[0];
}

TEST_F(GifEncoder, TwoColoursGiveCodeSizeTwo)
{
  make_picture(16, 8, 2, 1, 30);
  std::string path = dir + "/two.gif";
  ASSERT_EQ(encode(path, 16, 8, 2), 0);
  gif_read g = read_gif(file_bytes(path));
  ASSERT_TRUE(g.ok) << g.why;
  EXPECT_EQ(g.table_entries, 2);
  // Global table present, 6 bits per colour stored as 5, and size field 0 for two entries,
  // together 0xD0.
  EXPECT_EQ(g.flags, 0x80 | (5 << 4) | 0);
  // One bit would do for two colours, but GIF sets the minimum at 2. Hence clear code 4 and a
  // first code of 3 bits.
  EXPECT_EQ(g.min_code_size, 2);
  EXPECT_EQ(g.first_code, 4);  // clear code
  EXPECT_EQ(g.first_code_width, 3);
  EXPECT_EQ(g.pixels, std::vector<int>(picture.begin(), picture.end()));
}

TEST_F(GifEncoder, SeventeenColoursGiveTableOfThirtyTwo)
{
  make_picture(40, 30, 17, 2, 50);
  std::string path = dir + "/c17.gif";
  ASSERT_EQ(encode(path, 40, 30, 17), 0);
  gif_read g = read_gif(file_bytes(path));
  ASSERT_TRUE(g.ok) << g.why;
  EXPECT_EQ(g.table_entries, 32);
  EXPECT_EQ(g.min_code_size, 5);
  // 17 colours need 5 bits and so 32 entries; those never set must be black, not leftovers of an
  // earlier file.
  for (int j = 17; j < 32; j++)
    EXPECT_TRUE(g.table[3 * j] == 0 && g.table[3 * j + 1] == 0 && g.table[3 * j + 2] == 0) << j;
  // 6-bit 63 becomes 255, 4 * 16 = 64 & 63 = 0.
  EXPECT_EQ(g.table[2], 255);
  // Integer division: 1020 / 63 gives 16.
  EXPECT_EQ(g.table[3 * 1 + 0], 4 * 255 / 63);
  EXPECT_EQ(g.pixels, std::vector<int>(picture.begin(), picture.end()));
}

// Noise makes the codes grow to 12 bits and the table reset; long runs
// and one-colour pictures fill the table with long strings. Each file is
// read back by the strict reader and by ImageMagick.
TEST_F(GifEncoder, PicturesDecodeToTheSamePixels)
{
  // The one-colour picture is this large for a reason. Each code covers one pixel more than the
  // one before, so with 4090 free entries the table is full only after 4091 codes, or 8,370,186
  // pixels; 4000 x 2200 is 8,800,000. The 257 x 3 picture has just 771 pixels, too few to fill it.
  struct {
    int w, h, colours, noise;
    unsigned seed;
    bool want_reset;
  } cases[] = {
      {320, 200, 256, 100, 3, true},  // pure noise
      {300, 220, 64, 20, 4, true},    // runs with noise
      {4000, 2200, 1, 0, 5, true},    // one colour: clear codes whenever 4096 codes exist
      {257, 3, 5, 60, 6, false},      // odd width
      {1, 1, 2, 0, 7, false},         // a single pixel
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " colours " + std::to_string(c.colours));
    make_picture(c.w, c.h, c.colours, c.seed, c.noise);
    std::string path = dir + "/p.gif";
    ASSERT_EQ(encode(path, c.w, c.h, c.colours), 0);
    gif_read g = read_gif(file_bytes(path));
    ASSERT_TRUE(g.ok) << g.why;
    EXPECT_EQ(g.pixels, std::vector<int>(picture.begin(), picture.end()));
    if (c.want_reset) {
      EXPECT_EQ(g.widest_code, 12);
      EXPECT_GT(g.clear_codes, 0);
    }
    EXPECT_EQ(imagemagick_identify(path), "GIF " + std::to_string(c.w) + " " + std::to_string(c.h));
    std::vector<uint8_t> rgb = imagemagick_rgb(path);
    ASSERT_EQ(rgb.size(), picture.size() * 3);
    for (size_t i = 0; i < picture.size(); i++) {
      const uint8_t* t = &g.table[3 * size_t(picture[i])];
      ASSERT_TRUE(rgb[3 * i] == t[0] && rgb[3 * i + 1] == t[1] && rgb[3 * i + 2] == t[2]) << "pixel " << i;
    }
  }
}

// Every length of picture ends its code stream at a different point of
// the code widths and the 255-byte blocks; the strict reader checks the
// end code's width and the block lengths each time.
TEST_F(GifEncoder, EveryStreamEndIsExact)
{
  std::string path = dir + "/e.gif";
  for (int w = 1; w <= 700; w++) {
    make_picture(w, 1, 4, unsigned(w), 100);
    ASSERT_EQ(encode(path, w, 1, 4), 0);
    gif_read g = read_gif(file_bytes(path));
    ASSERT_TRUE(g.ok) << "width " << w << ": " << g.why;
    ASSERT_EQ(g.pixels, std::vector<int>(picture.begin(), picture.end())) << w;
  }
}

TEST_F(GifEncoder, WriteErrorsAreReported)
{
  // Small files fail only when fclose flushes them; large ones in fwrite.
  for (int size : {8, 600}) {
    make_picture(size, size, 256, 9, 100);
    // On Linux this device opens normally but refuses every write as if the disk were full.
    FILE* f = fopen("/dev/full", "wb");
    ASSERT_NE(f, nullptr);
    int r = gif_begin(f, size, size, 256, 6);
    if (r == 0) r = gif_put_image(0, 0, -1, -1, picture_pixel);
    // A run ends in exactly one of finish and abandon, and r keeps the first failure, so both
    // sizes are held to the same code.
    if (r == 0)
      r = gif_finish();
    else
      gif_abandon();
    EXPECT_EQ(r, 2) << size;
  }
}

// ---- the screen dump -------------------------------------------------------

class GifDump : public ::testing::Test {
 protected:
  std::string home, old_home;
  bool had_home = false;
  test_key_ring own_keys;
  test_semaphores own_semaphores;
  static constexpr int W = 64, H = 120;  // narrower than the name box
  void SetUp() override
  {
    char tmpl[] = "/tmp/gif_dump_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    home = tmpl;
    // The old value is copied before setenv can overwrite it, and had_home tells an unset variable
    // from an empty one, so TearDown can restore either state.
    if (const char* h = getenv("HOME")) {
      had_home = true;
      old_home = h;
    }
    setenv("HOME", home.c_str(), 1);
    ASSERT_TRUE(set_screen_size(W, H));
    build_palette();
    select_font(1);
    // The state is remembered before the keyboard semaphore may be created, so that restore works
    // from what was there beforehand.
    own_semaphores.remember();
    if (!os_semaphore_is_open(&semaphore_table[SEM_KEYBOARD])) create_semaphore(SEM_KEYBOARD);
    own_keys.install();
    flush_keyboard();
    error_number.store(0);
    mode_index.store(0);
    mode_end_code.store(0);
  }
  void TearDown() override
  {
    own_keys.restore();
    own_semaphores.restore();
    if (had_home)
      setenv("HOME", old_home.c_str(), 1);
    else
      unsetenv("HOME");
    std::system(("rm -rf '" + home + "'").c_str());
  }
  // Colours with long runs and noise, from a spread of palette entries.
  void draw_test_picture()
  {
    // The fixed seed makes each call draw the same picture; expected_report relies on that to
    // rebuild the background.
    std::mt19937 rng(11);
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) {
        // The upper half uses entries 0, 37, 74, 111, 148 and 185, the lower half 200 to 239.
        // Pixel (20, 12) gives (2 + 2) % 6 * 37 = 148.
        int v = (y < H / 2) ? ((x / 9 + y / 5) % 6) * 37 : int(rng() % 40) + 200;
        set_pixel(x, y, v & 255);
      }
  }
  std::vector<uint8_t> picture_now()
  {
    std::vector<uint8_t> p(size_t(W) * H);
    get_box(0, 0, W, H, p.data());
    return p;
  }
  // The GIF's colours of a picture: each palette entry's 6-bit values
  // stretched to 8 bits.
  static std::vector<uint8_t> expected_rgb(const std::vector<uint8_t>& p)
  {
    // Comparing colours rather than indices leaves the writer free to number its table differently
    // from the palette.
    std::vector<uint8_t> v;
    for (uint8_t c : p) {
      int r, g, b;
      palette_rgb6(c, &r, &g, &b);
      v.push_back(uint8_t(r * 255 / 63));
      v.push_back(uint8_t(g * 255 / 63));
      v.push_back(uint8_t(b * 255 / 63));
    }
    return v;
  }
  // Keys are queued before the dump starts, so it finds its answer waiting when it asks for a
  // name.
  static void type_keys(const char* keys)
  {
    for (const char* k = keys; *k; k++) key_ring_put(*k);
  }
};

TEST_F(GifDump, PictureIsWrittenThroughThePalette)
{
  draw_test_picture();
  std::vector<uint8_t> p = picture_now();
  std::string path = home + "/pic.gif";
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(write_screen_gif(f, path.c_str(), p.data()), 0);
  gif_read g = read_gif(file_bytes(path));
  ASSERT_TRUE(g.ok) << g.why;
  EXPECT_EQ(g.width, W);
  EXPECT_EQ(g.height, H);
  EXPECT_EQ(imagemagick_rgb(path), expected_rgb(p));
}

TEST_F(GifDump, TwoColoursGiveTheirTableInPaletteOrder)
{
  fill_box(0, 0, W, H, 7);
  fill_box(10, 10, 20, 20, 0);
  std::vector<uint8_t> p = picture_now();
  std::string path = home + "/two.gif";
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(write_screen_gif(f, path.c_str(), p.data()), 0);
  gif_read g = read_gif(file_bytes(path));
  ASSERT_TRUE(g.ok) << g.why;
  // Only the colours in use get an entry, in palette order: 0 comes before 7 although 7 is met
  // first. So the corner pixel has index 1 and pixel (10, 10), at 10 * 64 + 10 = 650, has index 0.
  ASSERT_EQ(g.table_entries, 2);
  EXPECT_EQ(g.min_code_size, 2);
  int r, gr, b;
  palette_rgb6(7, &r, &gr, &b);
  EXPECT_EQ(
      std::vector<uint8_t>(g.table.begin(), g.table.end()),
      (std::vector<uint8_t>{0, 0, 0, uint8_t(r * 255 / 63), uint8_t(gr * 255 / 63), uint8_t(b * 255 / 63)}));
  EXPECT_EQ(g.pixels[0], 1);
  EXPECT_EQ(g.pixels[size_t(10 * W + 10)], 0);
}

TEST_F(GifDump, FailedWriteRemovesThePartialFile)
{
  draw_test_picture();
  std::vector<uint8_t> p = picture_now();
  std::string path = home + "/partial.gif";
  // Puts a file under the name beforehand so that its removal can be seen; the stream handed over
  // writes to /dev/full, not to this path.
  FILE* keep = fopen(path.c_str(), "wb");
  ASSERT_NE(keep, nullptr);
  fputs("partial", keep);
  fclose(keep);
  FILE* f = fopen("/dev/full", "wb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(write_screen_gif(f, path.c_str(), p.data()), 2);
  EXPECT_NE(access(path.c_str(), F_OK), 0);
}

TEST_F(GifDump, KeyGDumpGoesToTheDataFolderAndTheScreenComesBack)
{
  ASSERT_EQ(mkdir((home + "/tarvik_data").c_str(), 0755), 0);
  draw_test_picture();
  std::vector<uint8_t> before = picture_now();
  type_keys("shot\r");
  dump_screen_to_gif();
  EXPECT_EQ(error_number.load(), 0);  // the name box fits the small picture
  EXPECT_EQ(picture_now(), before);
  std::string path = home + "/tarvik_data/shot.gif";
  EXPECT_EQ(imagemagick_identify(path), "GIF " + std::to_string(W) + " " + std::to_string(H));
  EXPECT_EQ(imagemagick_rgb(path), expected_rgb(before));
  EXPECT_NE(access((path + ".tmp").c_str(), F_OK), 0);

  // A name that ends in .gif gets no second one; Enter alone writes nothing.
  type_keys("two.gif\r\r");
  dump_screen_to_gif();
  dump_screen_to_gif();
  EXPECT_EQ(access((home + "/tarvik_data/two.gif").c_str(), F_OK), 0);
  std::string listing;
  FILE* ls = popen(("ls '" + home + "/tarvik_data'").c_str(), "r");
  char buf[256];
  while (fgets(buf, sizeof buf, ls)) listing += buf;
  pclose(ls);
  // ls sorts its output, so the exact text also proves that no third or temporary file is left.
  EXPECT_EQ(listing, "shot.gif\ntwo.gif\n");
  EXPECT_EQ(picture_now(), before);
}

// The picture rows of text rows 4..7 (the report) while the report waits
// for its key.
class GifDumpReport : public GifDump {
 protected:
  std::vector<std::vector<uint8_t>> report_rows;  // one per look
  // Any look may match, because the helper can look more than once and some copies may predate the
  // finished report.
  bool report_seen(const std::vector<uint8_t>& want)
  {
    for (auto& r : report_rows)
      if (r == want) return true;
    return false;
  }
  // Runs the dump with a name typed; a helper presses a key once the
  // report waits, keeping a copy of what it shows.
  void dump_with_report(const char* name)
  {
    type_keys(name);
    type_keys("\r");
    std::atomic<bool> done{false};
    // Text row n starts at pixel row n * line_height + 1, so these are the four rows 4 to 7.
    int y0 = 4 * text_grid.line_height + 1, rows = 4 * text_grid.line_height;
    std::thread helper([&] {
      while (!done) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        // Asked again after the sleep, so a dump that has ended meanwhile gets no further look or
        // key.
        if (done) break;
        std::vector<uint8_t> look(size_t(W) * size_t(rows));
        get_box(0, y0, W, rows, look.data());
        // Only the helper writes here while it runs, and the test reads after join, so no lock is
        // needed.
        report_rows.push_back(look);
        key_ring_put(' ');
      }
    });
    dump_screen_to_gif();
    done = true;
    helper.join();
    // The helper may have pressed more keys than the dump read.
    flush_keyboard();
  }
  // The same texts drawn on the name box over the test picture.
  std::vector<uint8_t> expected_report(const std::string& path, const std::string& reason = "")
  {
    // Draws over the screen, so callers must compare the restored picture before calling this.
    draw_test_picture();
    int bw = 48 * text_grid.advance, bh = 8 * text_grid.line_height;
    fill_box(0, 0, bw < W ? bw : W, bh < H ? bh : H, 10);
    show_text_at_cell(0, 4, ("Could not create file!!" + (reason.empty() ? "" : " (" + reason + ")")).c_str());
    show_text_at_cell(0, 5, path.c_str());
    show_text_at_cell(0, 6, "Make sure directory exists !!");
    show_text_at_cell(0, 7, "Press any key");
    int y0 = 4 * text_grid.line_height + 1, rows = 4 * text_grid.line_height;
    std::vector<uint8_t> v(size_t(W) * size_t(rows));
    get_box(0, y0, W, rows, v.data());
    return v;
  }
};

// A new installation has no data folder yet: the first dump makes it.
TEST_F(GifDumpReport, AMissingFolderIsMadeByTheFirstDump)
{
  draw_test_picture();
  std::vector<uint8_t> before = picture_now();
  dump_with_report("x");
  EXPECT_EQ(picture_now(), before);
  EXPECT_FALSE(report_seen(expected_report(home + "/tarvik_data/x.gif")));
  EXPECT_EQ(access((home + "/tarvik_data/x.gif").c_str(), F_OK), 0);
}

TEST_F(GifDumpReport, ParentThatIsAFileIsReported)
{
  // A plain file takes the folder's name, so nothing can be created below it and the system
  // answers ENOTDIR.
  FILE* f = fopen((home + "/tarvik_data").c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  draw_test_picture();
  std::vector<uint8_t> before = picture_now();
  dump_with_report("y");
  EXPECT_EQ(picture_now(), before);
  // With the system's word for what failed.
  EXPECT_TRUE(report_seen(expected_report(home + "/tarvik_data/y.gif", strerror(ENOTDIR))));
}

TEST(GifNames, CompletionFollowsTheDataFolderRule)
{
  // Bare names get the folder and the extension, while a drive letter or a leading slash keeps its
  // own place. A name that is nothing but ".gif" still gets the extension, and a backslash without
  // a drive is an ordinary character.
  struct {
    const char* name;
    const char* want;
  } cases[] = {
      {"abc", "/h/tarvik_data/abc.gif"},
      {"take1.gif", "/h/tarvik_data/take1.gif"},
      {".gif", "/h/tarvik_data/.gif.gif"},
      {"d:\\x", "d:\\x.gif"},
      {"/tmp/z", "/tmp/z.gif"},
      {"a\\b", "/h/tarvik_data/a\\b.gif"},
  };
  for (auto& c : cases) {
    char out[256];
    ASSERT_EQ(complete_file_name(c.name, ".gif", "/h/tarvik_data/", out, sizeof out), 0);
    EXPECT_STREQ(out, c.want) << c.name;
  }
  char small[8];
  // The full name has 3 + 8 + 4 = 15 characters plus the terminator, too many for 8 bytes, and
  // must be refused rather than cut short.
  EXPECT_EQ(complete_file_name("abcdefgh", ".gif", "/h/", small, sizeof small), -1);
}

}  // namespace
