// The sound a run played, as ALSA's file plugin wrote it: a .wav file's
// samples, and the strongest tone near a frequency in a stretch of them;
// and the recording of a carrier in noise that such a run plays.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "io/file_bytes.h"

// The samples of a .wav file and their format; the sizes in the headers
// are not trusted, since the file plugin fixes them only at its close.
struct wav_sound {
  int rate = 0, channels = 0, bits = 0;
  std::vector<double> first_channel;
};

inline bool read_wav(const std::string& text, wav_sound* w)
{
  if (text.size() < 12 || text.compare(0, 4, "RIFF") != 0 || text.compare(8, 4, "WAVE") != 0) return false;
  auto u = reinterpret_cast<const uint8_t*>(text.data());
  size_t at = 12;
  while (at + 8 <= text.size()) {
    uint32_t len = get_le32(u + at + 4);
    if (text.compare(at, 4, "fmt ") == 0 && at + 24 <= text.size()) {
      w->channels = get_le16(u + at + 10);
      w->rate = int(get_le32(u + at + 12));
      w->bits = get_le16(u + at + 22);
    } else if (text.compare(at, 4, "data") == 0) {
      int bytes = w->bits / 8, frame = bytes * w->channels;
      if (frame <= 0 || (bytes != 1 && bytes != 2)) return false;
      for (size_t p = at + 8; p + size_t(frame) <= text.size(); p += size_t(frame))
        w->first_channel.push_back(bytes == 1 ? (u[p] - 128) * 256.0 : double(int16_t(get_le16(u + p))));
      return true;
    }
    at += 8 + len + (len & 1);
  }
  return false;
}

// The amplitude of the frequency f in the samples (a single-bin DFT).
inline double amplitude_at(const std::vector<double>& x, size_t from, size_t n, double f, int rate)
{
  double re = 0, im = 0;
  for (size_t i = 0; i < n; i++) {
    double a = 2 * M_PI * f * double(i) / rate;
    re += x[from + i] * std::cos(a);
    im -= x[from + i] * std::sin(a);
  }
  return 2 * std::hypot(re, im) / double(n);
}

struct tone {
  double hz = 0, level = 0, noise = 0;
  int longest_silence = 0;  // samples in a row that are exactly 0
};

// The strongest frequency within 30 Hz of `expected` in the second of
// sound from sample `from` on, in half-hertz steps, and the median level
// at frequencies away from it.
inline tone tone_at(const wav_sound& w, size_t from, double expected)
{
  tone t;
  size_t n = size_t(w.rate);
  if (w.rate <= 0 || w.first_channel.size() < from + n) return t;
  for (double f = expected - 30; f <= expected + 30; f += 0.5) {
    double a = amplitude_at(w.first_channel, from, n, f, w.rate);
    if (a > t.level) t.level = a, t.hz = f;
  }
  std::vector<double> others;
  for (double f = 101.5; f < w.rate / 2.0 - 100; f += 37.25)
    if (std::fabs(f - expected) > 60) others.push_back(amplitude_at(w.first_channel, from, n, f, w.rate));
  std::sort(others.begin(), others.end());
  t.noise = others.empty() ? 0 : others[others.size() / 2];
  for (size_t i = from, run = 0; i < from + n; i++) {
    run = w.first_channel[i] == 0 ? run + 1 : 0;
    t.longest_silence = std::max(t.longest_silence, int(run));
  }
  return t;
}

// The tone of the last second.
inline tone last_second_tone(const wav_sound& w, double expected)
{
  if (w.rate <= 0 || w.first_channel.size() < size_t(w.rate)) return tone{};
  return tone_at(w, w.first_channel.size() - size_t(w.rate), expected);
}

// How far a tone stands out within its filter: its level against the
// mean level 3 to 7 Hz on either side, in dB. A tone heard through a
// filter of a few tens of hertz stands well out; noise filling the same
// filter does not.
inline double tone_purity_db(const wav_sound& w, size_t from, const tone& t)
{
  size_t n = size_t(w.rate);
  if (w.rate <= 0 || w.first_channel.size() < from + n || !(t.level > 0)) return 0;
  double sum = 0;
  int count = 0;
  for (double d = 3; d <= 7; d += 0.5)
    for (double side : {-1.0, 1.0}) {
      sum += amplitude_at(w.first_channel, from, n, t.hz + side * d, w.rate);
      count++;
    }
  return 20 * std::log10(t.level / std::max(sum / count, 1e-9));
}

// The column of the wide graph (its layout file's text) that shows the
// frequency hz of a 48 kHz one-channel recording: the first FFT's bins
// cover 0 .. 24 kHz, and the full span starts a third of the unshown bins
// in, so the bin is 24000 / (3 "first xpoint" + "xpoints") Hz wide; the
// spectrum starts four characters (8 pixels each) in from the left edge.
// -1 when no column shows it.
inline int wide_graph_column(const std::string& wg, double hz)
{
  auto key = [&](const char* k) {
    const std::string s = std::string(k) + " [";
    const size_t at = wg.find(s);
    return at == std::string::npos ? 0 : std::atoi(wg.c_str() + at + s.size());
  };
  const int first = key("first xpoint"), xpoints = key("xpoints");
  const int ppx = key("pixels per xpoint"), xpp = key("xpoints per pixel");
  if (3 * first + xpoints <= 0) return -1;
  const int bin = int(std::lround(hz / (24000.0 / (3 * first + xpoints))));
  if (bin < first || bin >= first + xpoints) return -1;
  const int column = ppx > 0 ? (bin - first) * ppx : (bin - first) / std::max(1, xpp);
  return key("xleft") + 4 * 8 + column;
}

// `seconds` of 16-bit little-endian samples at 48 kHz: a carrier of
// `amplitude` whose frequency at second s is hz_at(s), and a steady one
// at second_hz of the same amplitude unless that is 0, in white noise
// spread evenly over -1000 .. 1000. With key_at the first carrier is
// keyed: its amplitude at second s is key_at(s) (0 .. 1) times amplitude.
inline std::string carrier_in_noise(double seconds, double amplitude,
                                    const std::function<double(double)>& hz_at, double second_hz = 0,
                                    const std::function<double(double)>& key_at = nullptr)
{
  std::string samples;
  uint32_t noise = 12345;
  double phase = 0;
  for (int i = 0; i < int(seconds * 48000); i++) {
    noise = noise * 1103515245u + 12345u;
    const double key = key_at ? key_at(i / 48000.0) : 1.0;
    double v = key * amplitude * std::sin(phase) + double((noise >> 16) % 2001) - 1000;
    if (second_hz > 0) v += amplitude * std::sin(2 * M_PI * second_hz * i / 48000.0);
    phase += 2 * M_PI * hz_at(i / 48000.0) / 48000.0;
    uint8_t b[2];
    put_le16(b, uint32_t(int16_t(std::lround(v))));
    samples.append(reinterpret_cast<char*>(b), 2);
  }
  return samples;
}
