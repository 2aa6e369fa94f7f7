// The game's four sound effects, synthesised and saved as 16-bit mono PCM WAV.
#include "assets.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr int RATE = 22050;
constexpr double PI = 3.14159265358979323846;
constexpr double PEAK = 0.8;

// A fixed-seed generator, so every build makes the same noise.
struct Noise {
  uint32_t state;
};

// Gives a value in -1..1 and moves the generator on.
double noise_next(Noise &n)
{
  n.state = n.state * 1664525u + 1013904223u;
  return (double)(n.state >> 8) / 8388608.0 - 1.0;
}

// Gives nothing; writes v as little-endian bytes.
void put_le(std::FILE *f, uint32_t v, int bytes)
{
  for (int i = 0; i < bytes; i++)
    std::fputc((int)((v >> (8 * i)) & 0xff), f);
}

// Gives 0 when the samples (in -1..1) were saved as a WAV file, else -1.
int wav_write(const char *path, const std::vector<double> &wave)
{
  std::FILE *f = std::fopen(path, "wb");
  if (!f)
    return -1;
  uint32_t data_bytes = (uint32_t)wave.size() * 2;
  std::fputs("RIFF", f);
  put_le(f, 36 + data_bytes, 4);
  std::fputs("WAVEfmt ", f);
  put_le(f, 16, 4);
  put_le(f, 1, 2);         // PCM
  put_le(f, 1, 2);         // mono
  put_le(f, RATE, 4);
  put_le(f, RATE * 2, 4);  // bytes a second
  put_le(f, 2, 2);         // bytes a frame
  put_le(f, 16, 2);        // bits a sample
  std::fputs("data", f);
  put_le(f, data_bytes, 4);
  for (double s : wave) {
    double clipped = s > 1.0 ? 1.0 : (s < -1.0 ? -1.0 : s);
    put_le(f, (uint32_t)(uint16_t)(int16_t)std::lround(clipped * 32767.0), 2);
  }
  bool ok = std::ferror(f) == 0;
  if (std::fclose(f) != 0)
    ok = false;
  return ok ? 0 : -1;
}

// Gives nothing; scales the wave so its loudest sample reaches PEAK.
void normalise(std::vector<double> &wave)
{
  double top = 0.0;
  for (double s : wave)
    top = std::fmax(top, std::fabs(s));
  if (top <= 0.0)
    return;
  for (double &s : wave)
    s *= PEAK / top;
}

// Gives nothing; fades the last `seconds` to silence so the sound ends on zero.
void fade_out(std::vector<double> &wave, double seconds)
{
  size_t n = (size_t)(seconds * RATE);
  if (n > wave.size())
    n = wave.size();
  for (size_t i = 0; i < n; i++) {
    double k = (double)i / (double)n;
    wave[wave.size() - 1 - i] *= k * k;
  }
  if (!wave.empty())
    wave.back() = 0.0;
}

// Gives the number of samples in `seconds`.
size_t samples_for(double seconds)
{
  return (size_t)std::lround(seconds * RATE);
}

// Gives nothing; adds a kick drum (a falling sine thump) starting at sample `at`.
void add_kick(std::vector<double> &wave, size_t at, double gain)
{
  double phase = 0.0;
  size_t length = samples_for(0.22);
  for (size_t i = 0; i < length && at + i < wave.size(); i++) {
    double t = (double)i / RATE;
    double freq = 48.0 + 90.0 * std::exp(-t / 0.03);
    phase += 2.0 * PI * freq / RATE;
    double attack = std::fmin(1.0, t / 0.002);
    wave[at + i] += gain * attack * std::exp(-t / 0.07) * std::sin(phase);
  }
}

// Gives nothing; adds a snare hit (a short tone under bright noise) at sample `at`.
void add_snare(std::vector<double> &wave, size_t at, double gain, Noise &noise)
{
  size_t length = samples_for(0.16);
  double low = 0.0;
  for (size_t i = 0; i < length && at + i < wave.size(); i++) {
    double t = (double)i / RATE;
    double n = noise_next(noise);
    low += 0.35 * (n - low);
    double rattle = (n - low) * std::exp(-t / 0.045);
    double body = 0.5 * std::sin(2.0 * PI * 190.0 * t) * std::exp(-t / 0.03);
    double attack = std::fmin(1.0, t / 0.001);
    wave[at + i] += gain * attack * (rattle + body);
  }
}

// Gives the harmonic amplitude of an open "ah" vowel at frequency f.
double vowel_envelope(double f)
{
  constexpr double formant[3] = {760.0, 1180.0, 2600.0};
  constexpr double width[3] = {110.0, 130.0, 180.0};
  constexpr double height[3] = {1.0, 0.55, 0.22};
  double sum = 0.0;
  for (int i = 0; i < 3; i++) {
    double d = (f - formant[i]) / width[i];
    sum += height[i] / (1.0 + d * d);
  }
  return sum;
}

// Gives nothing; adds one sung "ha" of `seconds` at pitch `freq` from sample
// `at`, scaled to loudness `level` so that every note sounds as strong.
void add_syllable(std::vector<double> &wave, size_t at, double seconds, double freq,
                  double vibrato, double level, Noise &noise)
{
  std::vector<double> note(samples_for(seconds));
  constexpr int HARMONICS = 24;
  double phase = 0.0;
  for (size_t i = 0; i < note.size(); i++) {
    double t = (double)i / RATE;
    double rise = 1.0 - 0.06 * std::exp(-t / 0.025);  // each "ha" slides up onto its note
    double f0 = freq * rise * (1.0 + vibrato * std::sin(2.0 * PI * 5.5 * t));
    phase += 2.0 * PI * f0 / RATE;
    double voice = 0.0;
    for (int k = 1; k <= HARMONICS && k * f0 < RATE / 2.0; k++)
      voice += vowel_envelope(k * f0) / std::sqrt((double)k) * std::sin(k * phase);
    double breath = 0.25 * noise_next(noise) * std::exp(-t / 0.02);
    double attack = std::fmin(1.0, t / 0.012);
    double release = std::fmin(1.0, (seconds - t) / 0.04);
    note[i] = attack * release * (voice + breath);
  }
  double power = 0.0;
  for (double v : note)
    power += v * v;
  double rms = note.empty() ? 0.0 : std::sqrt(power / note.size());
  double gain = rms > 0.0 ? level / rms : 0.0;
  for (size_t i = 0; i < note.size() && at + i < wave.size(); i++)
    wave[at + i] += gain * note[i];
}

}  // namespace

int sound_write_bop(const char *path)
{
  std::vector<double> wave(samples_for(0.06));
  double phase = 0.0;
  for (size_t i = 0; i < wave.size(); i++) {
    double t = (double)i / RATE;
    double freq = 660.0 + 330.0 * std::exp(-t / 0.015);
    phase += 2.0 * PI * freq / RATE;
    double tone = std::sin(phase) + std::sin(3.0 * phase) / 3.0 + std::sin(5.0 * phase) / 5.0;
    double attack = std::fmin(1.0, t / 0.003);
    wave[i] = attack * std::exp(-t / 0.025) * tone;
  }
  fade_out(wave, 0.008);
  normalise(wave);
  return wav_write(path, wave);
}

int sound_write_move(const char *path)
{
  // Two beats at 120 a minute: the loop restarts exactly on the next beat.
  constexpr double BEAT = 0.5;
  std::vector<double> wave(samples_for(2 * BEAT));
  Noise noise = {0x4b657374u};
  size_t half = samples_for(BEAT / 2);
  add_kick(wave, 0, 1.0);
  add_snare(wave, 0, 0.45, noise);
  add_snare(wave, half, 0.4, noise);
  add_kick(wave, 2 * half, 0.8);
  add_snare(wave, 3 * half, 0.6, noise);
  add_snare(wave, 3 * half + half / 2, 0.3, noise);
  fade_out(wave, 0.01);
  wave.front() = 0.0;
  normalise(wave);
  return wav_write(path, wave);
}

int sound_write_ahahaa(const char *path)
{
  // A major triad going up: "ah", "ha", "haaa".
  std::vector<double> wave(samples_for(0.82));
  Noise noise = {0x68616861u};
  add_syllable(wave, 0, 0.15, 392.0, 0.0, 0.8, noise);
  add_syllable(wave, samples_for(0.17), 0.15, 493.9, 0.0, 0.85, noise);
  add_syllable(wave, samples_for(0.34), 0.46, 587.3, 0.018, 1.0, noise);
  fade_out(wave, 0.02);
  normalise(wave);
  return wav_write(path, wave);
}

int sound_write_poof(const char *path)
{
  std::vector<double> wave(samples_for(0.3));
  Noise noise = {0x706f6f66u};
  double low = 0.0;
  double lower = 0.0;
  for (size_t i = 0; i < wave.size(); i++) {
    double t = (double)i / RATE;
    // The cut-off falls as the burst dies away, from a hiss to a soft thud.
    double cutoff = 250.0 + 5000.0 * std::exp(-t / 0.05);
    double k = 1.0 - std::exp(-2.0 * PI * cutoff / RATE);
    low += k * (noise_next(noise) - low);
    lower += k * (low - lower);
    double attack = std::fmin(1.0, t / 0.004);
    wave[i] = attack * std::exp(-t / 0.085) * lower;
  }
  fade_out(wave, 0.03);
  normalise(wave);
  return wav_write(path, wave);
}
