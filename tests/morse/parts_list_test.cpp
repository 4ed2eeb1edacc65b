// The parts list and its characters: the gap rule, insertion into a full
// list, the list check, the speed from chains of parts, the Morse table,
// the characters stored from runs and the guesses' validity.
#include <string>

#include "morse/cw_characters.h"
#include "morse_fixture.h"

namespace {

struct PartsList : MorseFixture {
  void SetUp() override
  {
    MorseFixture::SetUp();
    cwbit_pts = 10;
    cw_parts_count = 0;
    region_start = 0;
  }
  // Appends a part of the type at position x (baseband index).
  void add(uint8_t type, float x)
  {
    cw_ptr = cw_parts_count;
    match_position = x;
    match_amplitude[0] = 1;
    match_amplitude[1] = 0;
    raw_amplitude[0] = 1;
    raw_amplitude[1] = 0;
    insert_part(type);
  }
  // Lays out Morse text as parts one dot apart in time: elements, SPACE
  // parts in character gaps and WORDSEP parts in word gaps, from x0.
  void lay_text(const std::string& text, float x0)
  {
    static const char* codes[26] = {".-",   "-...", "-.-.", "-..",  ".",   "..-.", "--.",  "....", "..",
                                    ".---", "-.-",  ".-..", "--",   "-.",  "---",  ".--.", "--.-", ".-.",
                                    "...",  "-",    "..-",  "...-", ".--", "-..-", "-.--", "--.."};
    const float P = cwbit_pts;
    float t = x0;  // start of the next element, in samples
    for (size_t c = 0; c < text.size(); c++) {
      if (text[c] == ' ') continue;
      for (const char* e = codes[text[c] - 'A']; *e; e++) {
        const float len = *e == '.' ? 1 : 3;
        add(*e == '.' ? part_dot : part_dash, t + len * P / 2);
        t += (len + 1) * P;
      }
      const bool word = c + 1 < text.size() && text[c + 1] == ' ';
      // The gap after the character: 3 dots (7 before a word); its
      // separator sits in its middle.
      const float gap = word ? 7 : 3;
      t -= P;
      add(word ? part_wordsep : part_space, t + gap * P / 2);
      t += gap * P;
    }
  }
  std::string list_text()
  {
    std::string s;
    for (int i = 0; i < cw_parts_count; i++) {
      const uint8_t t = cw_parts[i].type;
      if (t <= 251)
        s += char(t);
      else if (t == part_wordsep)
        s += '|';
      else if (t == part_space)
        s += '_';
      else
        s += t == part_dash ? '-' : '.';
    }
    return s;
  }
};

TEST_F(PartsList, TheGapRuleGivesEvenDotUnits)
{
  // Two dots (len 2 each) sep apart: v = sep / P - 2.
  struct {
    float v;
    int gap;
  } cases[] = {{2.9f, 2}, {3.1f, 4}, {1.0f, 0}, {0.0f, 0}, {6.2f, 6}, {-1.5f, 0}};
  for (auto c : cases) EXPECT_EQ(part_gap((c.v + 2) * cwbit_pts, 2, 2, false), c.gap) << c.v;
  // Kept negative, v = -1.5 stores the low byte of -2.
  EXPECT_EQ(part_gap(0.5f * cwbit_pts, 2, 2, true), 254);
}

TEST_F(PartsList, AFullListRefusesTheNextPartAndStaysAsItWas)
{
  const int capacity = cw_parts_capacity;
  ASSERT_GT(capacity, 4);
  cw_parts_capacity = 4;
  for (int i = 0; i < 4; i++) add(part_dash, 100.0f + 40 * float(i));
  EXPECT_EQ(cw_parts_count, 4);
  EXPECT_NE(cw_state, 4);
  add(part_dash, 300);
  EXPECT_EQ(cw_parts_count, 4);
  EXPECT_EQ(cw_state, 4) << "the region restarts";
  EXPECT_EQ(error_number.load(), 0);
  cw_parts_capacity = capacity;
}

TEST_F(PartsList, ASeparationOffByTwoTenMillionthsOfTheRingFailsTheCheck)
{
  add(part_dash, 100);
  add(part_dash, 150);
  ASSERT_EQ(check_parts_list(1), 0);
  cw_parts[1].sep += 2e-7f * float(baseband_size);
  EXPECT_EQ(check_parts_list(1), -1);
  EXPECT_EQ(check_parts_list(0), 0) << "without the separations";
  EXPECT_EQ(error_number.load(), 0);
}

TEST_F(PartsList, TheSpeedFitsTheChainsAndLeavesAPauseOut)
{
  // Dots spaced 2 dots at a true speed of 12 samples per dot, with a pause
  // of 10 units in the middle; the list was made at 10.
  const float truth = 12;
  float x = 100;
  for (int i = 0; i < 6; i++, x += 2 * truth) add(part_dot, x);
  x += 10 * truth;
  for (int i = 0; i < 6; i++, x += 2 * truth) add(part_dot, x);
  cwbit_pts = 11;
  decoded_cwspeed();
  EXPECT_NEAR(cwbit_pts, truth, 1e-3);
  // A list without a chain keeps the old speed.
  cw_parts_count = 0;
  add(part_dot, 100);
  add(part_dot, 100 + 40 * truth);
  cwbit_pts = 11;
  decoded_cwspeed();
  EXPECT_EQ(cwbit_pts, 11.0f);
  EXPECT_TRUE(std::isfinite(cwbit_pts));
}

TEST_F(PartsList, TheTableGivesTheCharactersOfTheCode)
{
  auto code_of = [](const char* s) {
    int c = 0;
    for (; *s; s++) c = 2 * c + (*s == '-');
    return c;
  };
  struct {
    const char* morse;
    int ch;
  } cases[] = {{".-.-.-", '.'}, {"-----", '0'}, {"----.", '9'}, {"---.-", morse_none}, {"-....-", '-'},
               {"-.-.-.", ';'}, {"-.--.-", ')'}, {"--..--", ','}, {"---...", ':'}, {".-", 'A'},
               {"--..", 'Z'},   {"...-", 'V'},   {"..--..", '?'}, {".----", '1'}};
  for (auto c : cases) {
    const int n = int(std::string(c.morse).size());
    EXPECT_EQ(morse_tree(n, code_of(c.morse)), c.ch) << c.morse;
  }
  EXPECT_EQ(morse_tree(7, 0), morse_none);
  // A prefix of a six-element character is no character for a guess.
  EXPECT_EQ(morse_tree(5, 9), morse_prefix);
  EXPECT_FALSE(valid_morse_guess(9, 5, 0, 0));
  EXPECT_FALSE(valid_morse_guess(4, 5, 0, 0));
  // .-.-. then one more dash: .-.-.- is "."
  EXPECT_TRUE(valid_morse_guess_dash(code_of(".-.-."), 5, 0, 0));
  // .- then two dots, then -. (bits low first): .-..-. is the quote.
  EXPECT_TRUE(valid_morse_guess_2dots(code_of(".-"), 2, 0b01, 2));
  EXPECT_FALSE(valid_morse_guess_2dots(code_of(".-"), 2, 0b00, 2));
  // No character has more than six elements.
  EXPECT_FALSE(valid_morse_guess_dot(code_of("-----"), 5, 0, 1));
}

TEST_F(PartsList, AFullListOfElementsAndSeparatorsDecodesToItsText)
{
  lay_text("PARIS CQ DE SM ", 200);
  ASSERT_EQ(check_parts_list(1), 0);
  for (int i = 1; i < cw_parts_count; i++) ASSERT_EQ(cw_parts[i].unk, 0) << i;
  decode_all_characters();
  EXPECT_EQ(error_number.load(), 0);
  // The first element cannot start a run (the scan starts after part 0),
  // so the first character is decoded backwards from its separator.
  EXPECT_EQ(list_text(), "PARIS CQ DE SM|");
}

TEST_F(PartsList, ARunOfSevenElementsStoresNoCharacter)
{
  add(part_space, 100);
  float x = 130;
  for (int i = 0; i < 7; i++, x += 20) add(part_dot, x);
  add(part_space, x + 5);
  cw_ptr = cw_parts_count - 1;
  store_character(7, 14, 0);
  EXPECT_EQ(cw_parts[1].type, morse_none);
  EXPECT_EQ(cw_parts[1].len, 14);
  EXPECT_EQ(cw_parts_count, 2) << "the SPACE after the run goes too";
}

}  // namespace

namespace {

// Signals the later stages meet end in state 4 or in nothing, never in an
// internal error or a read outside an array.
TEST_F(PartsList, AGapBetweenEAndTScoresNothingInsteadOfFailing)
{
  msig_count = 0;
  auto put = [](float x, float a, int w) {
    msig[msig_count++] = msig_record{x, {a, 0}, a * a, w};
  };
  put(100, 1, 1);  // E
  put(110, 0, 0);
  put(160, 0, 0);
  put(170, 1, 3);  // T
  put(180, 0, 0);
  EXPECT_EQ(fit_msig(), 0.0f);
  EXPECT_EQ(error_number.load(), 0);
}

TEST_F(PartsList, ASpeedBelowOneAndAHalfSamplesPerDotFails)
{
  add(part_dash, 100);
  add(part_dash, 120);
  cwbit_pts = 1.3f;
  keying_waveform_size = int(15 * cwbit_pts + 1) & ~1;
  cw_state = 5;
  fit_dash_speed(0, cw_parts_count);
  EXPECT_EQ(cw_state, 4);
  EXPECT_EQ(error_number.load(), 0);
}

TEST_F(PartsList, ACarrierLongerThanTheRingEndsTheForwardWalks)
{
  for (int i = 0; i < baseband_size; i++) keying_runs[i] = i + 1;
  cw_lookback_start = baseband_write_pos.load();
  run_position = cw_lookback_start;
  add(part_dash, 100);
  cw_state = 6;
  collect_dashes_after();
  EXPECT_EQ(cw_parts_count, 1);
  EXPECT_EQ(skip_key_runs_from(100), -1);
  EXPECT_EQ(error_number.load(), 0);
}

}  // namespace
