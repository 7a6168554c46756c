#include "codec/jpeg_cut.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <tmmintrin.h>
#define OUTCROP_BYTE_SHUFFLES 1
#endif

// jpeglib.h uses FILE and size_t without including their headers.
// clang-format off
#include <cstdio>
#include <jerror.h>
#include <jpeglib.h>
// clang-format on

#include "util/picture_size.h"

namespace outcrop {
namespace {

// A progressive file of more scans than this is refused: encoders write about ten, and each scan
// costs a pass over every block, so a small file of many scans would hold the decoder for minutes.
constexpr int kMaxScans = 500;

// The most memory libjpeg may take for one file's coefficients (the source's and the cut-out's
// together); beyond it the work stops with libjpeg's own error instead of exhausting the machine.
// A picture of kMaxPicturePixels in 4:4:4 colour needs 1.2 GB; long is 32 bits on Windows.
constexpr long kMaxMemory =
    static_cast<long>(std::min<long long>(std::numeric_limits<long>::max(), 3LL << 30));

// libjpeg reports through this: an error, and a warning when stop_on_warning is set, end in a
// longjmp back into Run with the first message kept. libjpeg holds the first member's address.
struct Trap {
  jpeg_error_mgr mgr{};
  std::jmp_buf jump{};
  bool stop_on_warning = true;
  char first[JMSG_LENGTH_MAX] = {};  // the first warning or error met, in libjpeg's words
};

Trap& TrapOf(j_common_ptr c) { return *reinterpret_cast<Trap*>(c->err); }

void Keep(Trap& trap, const char* text) {
  if (trap.first[0] != '\0') return;
  std::snprintf(trap.first, sizeof trap.first, "%s", text);
}

void KeepMessage(j_common_ptr c) {
  char text[JMSG_LENGTH_MAX] = {};
  (*c->err->format_message)(c, text);
  Keep(TrapOf(c), text[0] != '\0' ? text : "JPEG decoder error");
}

[[noreturn]] void Stop(j_common_ptr c) { std::longjmp(TrapOf(c).jump, 1); }

[[noreturn]] void OnError(j_common_ptr c) {
  KeepMessage(c);
  Stop(c);
}

// Trace messages (level 0 and up) are dropped; a warning (level -1) is kept and may stop the work.
void OnMessage(j_common_ptr c, int level) {
  if (level >= 0) return;
  ++c->err->num_warnings;
  KeepMessage(c);
  if (TrapOf(c).stop_on_warning) Stop(c);
}

// Called by libjpeg between chunks of input: stops a file of too many scans.
void OnProgress(j_common_ptr c) {
  if (!c->is_decompressor) return;
  if (reinterpret_cast<j_decompress_ptr>(c)->input_scan_number <= kMaxScans) return;
  char text[JMSG_LENGTH_MAX];
  std::snprintf(text, sizeof text, "JPEG file has more than %d scans", kMaxScans);
  Keep(TrapOf(c), text);
  Stop(c);
}

// Runs work, which calls libjpeg only on objects that live outside it, so that a longjmp out of
// libjpeg skips no destructor. False when libjpeg stopped it.
template <typename Work>
bool Run(Trap& trap, Work&& work) {
  if (setjmp(trap.jump) != 0) return false;
  work();
  return true;
}

// A decompressor over a file's bytes; destroyed with whatever libjpeg allocated for it.
struct Source {
  Trap trap;
  jpeg_progress_mgr progress{};
  jpeg_decompress_struct info{};
  bool created = false;

  Source() = default;
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;
  ~Source() {
    if (created) jpeg_destroy_decompress(&info);
  }
};

[[noreturn]] void Fail(j_common_ptr c, const char* why) {
  Keep(TrapOf(c), why);
  Stop(c);
}

// The marker segments a decompressor keeps: none, APP1 for EXIF, or every APPn and COM segment.
enum class Saved { kNone, kExif, kAll };

// Inside Run: creates the decompressor over file, keeps the markers asked for and reads the
// headers up to the first scan.
void ReadHeaders(Source& s, std::string_view file, Saved saved) {
  s.info.err = jpeg_std_error(&s.trap.mgr);
  s.trap.mgr.error_exit = OnError;
  s.trap.mgr.emit_message = OnMessage;
  // jpeg_create_decompress clears mem first, so destroying after its failure is safe.
  s.created = true;
  jpeg_create_decompress(&s.info);
  s.info.mem->max_memory_to_use = kMaxMemory;
  s.progress.progress_monitor = OnProgress;
  s.info.progress = &s.progress;
  if (file.size() > kMaxPictureFileBytes)
    Fail(reinterpret_cast<j_common_ptr>(&s.info),
         "JPEG file is larger than any picture this reads");
  jpeg_mem_src(&s.info, reinterpret_cast<const unsigned char*>(file.data()),
               static_cast<unsigned long>(file.size()));
  if (saved == Saved::kAll) {
    for (int m = 0; m < 16; ++m) jpeg_save_markers(&s.info, JPEG_APP0 + m, 0xFFFF);
    jpeg_save_markers(&s.info, JPEG_COM, 0xFFFF);
  } else if (saved == Saved::kExif) {
    jpeg_save_markers(&s.info, JPEG_APP0 + 1, 0xFFFF);
  }
  jpeg_read_header(&s.info, TRUE);
  if (static_cast<uint64_t>(s.info.image_width) * s.info.image_height > kMaxPicturePixels)
    Fail(reinterpret_cast<j_common_ptr>(&s.info), "JPEG image claims more pixels than this reads");
}

void SetError(std::string* error, const Trap& trap) {
  if (error) *error = trap.first[0] != '\0' ? trap.first : "JPEG decoder error";
}

// The largest sampling factors of the frame, which set the iMCU.
cv::Size MaxSampling(const jpeg_decompress_struct& info) {
  cv::Size m(1, 1);
  for (int c = 0; c < info.num_components; ++c) {
    m.width = std::max(m.width, info.comp_info[c].h_samp_factor);
    m.height = std::max(m.height, info.comp_info[c].v_samp_factor);
  }
  return m;
}

// The iMCU in pixels. A single component is coded block by block whatever its sampling factors.
cv::Size Imcu(const jpeg_decompress_struct& info) {
  if (info.num_components == 1) return {DCTSIZE, DCTSIZE};
  cv::Size m = MaxSampling(info);
  return {m.width * DCTSIZE, m.height * DCTSIZE};
}

// Where IFD0 of the TIFF structure of an APP1 "Exif\0\0" segment's body holds its orientation
// (tag 0x0112, one SHORT in the entry's value field), and in which byte order; nullopt when the
// structure is cut off or malformed, or the tag is missing or not one SHORT.
struct OrientationField {
  size_t at;  // the value's first byte
  bool little;
};
std::optional<OrientationField> FindOrientation(const unsigned char* tiff, size_t n) {
  if (n < 8) return std::nullopt;
  bool little;
  if (tiff[0] == 'I' && tiff[1] == 'I') {
    little = true;
  } else if (tiff[0] == 'M' && tiff[1] == 'M') {
    little = false;
  } else {
    return std::nullopt;
  }
  auto u16 = [&](size_t at) -> uint32_t {
    return little ? tiff[at] | tiff[at + 1] << 8 : tiff[at] << 8 | tiff[at + 1];
  };
  auto u32 = [&](size_t at) -> uint32_t {
    return little ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
  };
  if (u16(2) != 42) return std::nullopt;
  uint64_t ifd = u32(4);
  if (ifd + 2 > n) return std::nullopt;
  uint32_t entries = u16(static_cast<size_t>(ifd));
  for (uint32_t i = 0; i < entries; ++i) {
    uint64_t e = ifd + 2 + 12ull * i;
    if (e + 12 > n) break;
    size_t at = static_cast<size_t>(e);
    if (u16(at) != 0x0112) continue;
    if (u16(at + 2) != 3 || u32(at + 4) < 1) return std::nullopt;
    return OrientationField{at + 8, little};
  }
  return std::nullopt;
}

// EXIF orientation from such a body: 1 when FindOrientation finds none or its value is out of
// range.
int ExifOrientation(const unsigned char* tiff, size_t n) {
  std::optional<OrientationField> f = FindOrientation(tiff, n);
  if (!f) return 1;
  uint32_t v = f->little ? tiff[f->at] | tiff[f->at + 1] << 8 : tiff[f->at] << 8 | tiff[f->at + 1];
  return v >= 1 && v <= 8 ? static_cast<int>(v) : 1;
}

// The EXIF segment of a saved marker with its orientation set to 1, in place.
void SetUpright(jpeg_saved_marker_ptr m) {
  if (m->marker != JPEG_APP0 + 1 || m->data_length < 6) return;
  if (std::memcmp(m->data, "Exif\0\0", 6) != 0) return;
  unsigned char* tiff = m->data + 6;
  if (std::optional<OrientationField> f = FindOrientation(tiff, m->data_length - 6)) {
    tiff[f->at] = f->little ? 1 : 0;
    tiff[f->at + 1] = f->little ? 0 : 1;
  }
}

int OrientationOf(const jpeg_decompress_struct& info) {
  for (jpeg_saved_marker_ptr m = info.marker_list; m; m = m->next) {
    if (m->marker != JPEG_APP0 + 1 || m->data_length < 6) continue;
    if (std::memcmp(m->data, "Exif\0\0", 6) != 0) continue;
    return ExifOrientation(m->data + 6, m->data_length - 6);
  }
  return 1;
}

// The luminance table of the JPEG standard (Annex K.1), row by row, as libjpeg scales it.
constexpr std::array<int, DCTSIZE2> kStandardLuminance = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};

// The quality libjpeg's rule (jpeg_set_quality) gives table from: the one that makes it exactly,
// else the closest by mean log ratio when that is within a quarter; 0 otherwise.
int EstimateQuality(const JQUANT_TBL* table) {
  if (!table) return 0;
  int limit = 255;  // a baseline table; a table with larger steps was made without that clamp
  for (int i = 0; i < DCTSIZE2; ++i) {
    if (table->quantval[i] == 0) return 0;
    if (table->quantval[i] > 255) limit = 32767;
  }
  int best = 0;
  double best_error = std::numeric_limits<double>::infinity();
  for (int q = 1; q <= 100; ++q) {
    long scale = q < 50 ? 5000 / q : 200 - 2 * q;
    bool exact = true;
    double error = 0;
    for (int i = 0; i < DCTSIZE2; ++i) {
      long s = std::clamp((kStandardLuminance[i] * scale + 50) / 100, 1L, static_cast<long>(limit));
      exact = exact && s == table->quantval[i];
      error += std::abs(std::log(static_cast<double>(table->quantval[i]) / static_cast<double>(s)));
    }
    if (exact) return q;
    if (error < best_error) {
      best_error = error;
      best = q;
    }
  }
  return best_error / DCTSIZE2 <= 0.25 ? best : 0;
}

// The cut-out's destination: libjpeg's memory destination, whose buffer this frees on every path.
// The memory destination replaces its buffer as it grows and tells the caller the last one only at
// the end, so live follows each replacement: after an error it is the one buffer left to free.
struct Destination {
  jpeg_compress_struct info{};
  bool created = false;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  unsigned char* live = nullptr;  // the memory destination's buffer now
  size_t capacity = 0;            // and its size
  boolean (*grow)(j_compress_ptr) = nullptr;

  Destination() = default;
  Destination(const Destination&) = delete;
  Destination& operator=(const Destination&) = delete;
  ~Destination() {
    if (created) jpeg_destroy_compress(&info);
    std::free(live);
  }
};

// The memory destination's own growth, with the new buffer noted. It is called when the whole
// buffer is written (the encoder may not have stored its position in dest first), and moves that
// whole buffer to the start of a larger one, the old one freed, with next_output_byte past it.
boolean GrowTracked(j_compress_ptr c) {
  auto* d = static_cast<Destination*>(c->client_data);
  boolean done = (*d->grow)(c);
  d->live = c->dest->next_output_byte - d->capacity;
  d->capacity += c->dest->free_in_buffer;
  return done;
}

long RoundUp(long value, long step) { return (value + step - 1) / step * step; }

// stored (clamped) with its Min moved left and up to the grid of imcu: what a lossless cut holds.
Rectangle OnGrid(const Rectangle& stored, cv::Size imcu) {
  return {{stored.Min.x / imcu.width * imcu.width, stored.Min.y / imcu.height * imcu.height},
          stored.Max};
}

Rectangle Clamp(const Rectangle& r, cv::Size size) {
  Rectangle c;
  c.Min.x = std::clamp(r.Min.x, 0, size.width);
  c.Min.y = std::clamp(r.Min.y, 0, size.height);
  c.Max.x = std::clamp(r.Max.x, c.Min.x, size.width);
  c.Max.y = std::clamp(r.Max.y, c.Min.y, size.height);
  return c;
}

int Valid(int orientation) { return orientation >= 1 && orientation <= 8 ? orientation : 1; }

// A corner (pixel edges, not pixel centres) of the picture stored at size, where orientation puts
// it in the picture shown.
cv::Point Shown(cv::Point p, cv::Size size, int orientation) {
  const int w = size.width, h = size.height;
  switch (orientation) {
    case 2:
      return {w - p.x, p.y};
    case 3:
      return {w - p.x, h - p.y};
    case 4:
      return {p.x, h - p.y};
    case 5:
      return {p.y, p.x};
    case 6:
      return {h - p.y, p.x};
    case 7:
      return {h - p.y, w - p.x};
    case 8:
      return {p.y, w - p.x};
    default:
      return p;
  }
}

Rectangle Map(const Rectangle& r, cv::Size size, int orientation) {
  Rectangle c = Clamp(r, size);
  cv::Point a = Shown(c.Min, size, orientation), b = Shown(c.Max, size, orientation);
  return {{std::min(a.x, b.x), std::min(a.y, b.y)}, {std::max(a.x, b.x), std::max(a.y, b.y)}};
}


// ---- Coefficients kept from a decode ----

// Bit k set: coefficient k of the block is nonzero.
uint64_t NonzeroMask(const JCOEF* c) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  uint64_t mask = 0;
  for (int k = 0; k < DCTSIZE2; k += 16) {
    __m128i a = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c + k)), zero);
    __m128i b = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c + k + 8)), zero);
    const auto zeros = static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(a, b)));
    mask |= static_cast<uint64_t>(~zeros & 0xFFFFu) << k;
  }
  return mask;
#else
  uint64_t mask = 0;
  for (int k = 0; k < DCTSIZE2; ++k) mask |= static_cast<uint64_t>(c[k] != 0) << k;
  return mask;
#endif
}

// A coefficient that does not fit in one signed byte is this byte, then its two bytes.
constexpr int8_t kWide = -128;
// A packed block: its mask, the count of its wide AC coefficients, its DC coefficient's two bytes
// when it is nonzero, then its nonzero AC coefficients, each a signed byte or kWide and two bytes.
constexpr size_t kBlockHead = sizeof(uint64_t) + 1;
// Bytes a packed row holds past its last block, so that eight bytes may be read at any value.
constexpr size_t kRowSlack = 8;

#if defined(OUTCROP_BYTE_SHUFFLES)
// For each byte mask, the byte shuffle that gathers the set bytes of eight to the front, and
// their count; and the one that spreads as many bytes from the front to the set places.
struct ByteShuffles {
  alignas(16) uint8_t gather[256][16];
  alignas(16) uint8_t spread[256][16];
  uint8_t count[256];
};

constexpr ByteShuffles MakeByteShuffles() {
  ByteShuffles t{};
  for (int m = 0; m < 256; ++m) {
    int n = 0;
    for (int k = 0; k < 16; ++k) t.gather[m][k] = t.spread[m][k] = 0x80;  // a zero byte
    for (int b = 0; b < 8; ++b)
      if ((m >> b) & 1) {
        t.gather[m][n] = static_cast<uint8_t>(b);
        t.spread[m][b] = static_cast<uint8_t>(n);
        ++n;
      }
    t.count[m] = static_cast<uint8_t>(n);
  }
  return t;
}

constexpr ByteShuffles kByteShuffles = MakeByteShuffles();

// The bytes of narrow whose bits are set in m, in order, written at w (which may be written up
// to eight bytes past the last); returns the end.
__attribute__((target("ssse3"))) uint8_t* GatherBytes(const int8_t* narrow, uint64_t m,
                                                      uint8_t* w) {
  for (int g = 0; g < 8; ++g) {
    const unsigned bits = (m >> (8 * g)) & 0xFF;
    if (bits == 0) continue;
    const __m128i from = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(narrow + 8 * g));
    const __m128i order =
        _mm_load_si128(reinterpret_cast<const __m128i*>(kByteShuffles.gather[bits]));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(w), _mm_shuffle_epi8(from, order));
    w += kByteShuffles.count[bits];
  }
  return w;
}

// The inverse: signed bytes from r spread to the places of m's set bits in block, eight places at
// a time (each group of eight with a set bit is written whole, zeros elsewhere); r may be read
// eight bytes past the last. Returns the end.
__attribute__((target("ssse3"))) const uint8_t* SpreadBytes(const uint8_t* r, uint64_t m,
                                                            JCOEF* block) {
  const __m128i zero = _mm_setzero_si128();
  for (int g = 0; g < 8; ++g) {
    const unsigned bits = (m >> (8 * g)) & 0xFF;
    if (bits == 0) continue;
    const __m128i from = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r));
    const __m128i placed = _mm_shuffle_epi8(
        from, _mm_load_si128(reinterpret_cast<const __m128i*>(kByteShuffles.spread[bits])));
    const __m128i wide = _mm_unpacklo_epi8(placed, _mm_cmpgt_epi8(zero, placed));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8 * g), wide);
    r += kByteShuffles.count[bits];
  }
  return r;
}

const bool kHasByteShuffles = __builtin_cpu_supports("ssse3");
#endif

// One block packed at w, which it passes, and left all zeros; any is set when it held a nonzero.
// w may be written up to eight bytes past what the block takes.
uint8_t* PackBlock(JCOEF* c, uint8_t* w, bool& any) {
  uint64_t m = NonzeroMask(c);
  std::memcpy(w, &m, sizeof m);
  uint8_t* const wide_count = w + sizeof m;
  *wide_count = 0;
  w += kBlockHead;
  if (m == 0) return w;
  any = true;
  if (m & 1) {
    std::memcpy(w, &c[0], sizeof(JCOEF));
    w += sizeof(JCOEF);
  }
  m &= ~uint64_t{1};
#if defined(__SSE2__)
  // Most blocks hold only AC coefficients of one byte: those are narrowed sixteen at a time.
  __m128i v[8];
  const __m128i zero = _mm_setzero_si128();
  __m128i wide = zero;
  const __m128i hi = _mm_set1_epi16(127), lo = _mm_set1_epi16(-127);
  const __m128i but_dc = _mm_set_epi16(-1, -1, -1, -1, -1, -1, -1, 0);
  for (int k = 0; k < 8; ++k) {
    v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 8 * k));
    __m128i ac = k == 0 ? _mm_and_si128(v[k], but_dc) : v[k];
    wide = _mm_or_si128(wide, _mm_or_si128(_mm_cmpgt_epi16(ac, hi), _mm_cmplt_epi16(ac, lo)));
  }
  if (_mm_movemask_epi8(wide) == 0) {
    alignas(16) int8_t narrow[DCTSIZE2];
    for (int k = 0; k < 4; ++k)
      _mm_store_si128(reinterpret_cast<__m128i*>(narrow + 16 * k),
                      _mm_packs_epi16(v[2 * k], v[2 * k + 1]));
#if defined(OUTCROP_BYTE_SHUFFLES)
    if (kHasByteShuffles) {
      w = GatherBytes(narrow, m, w);
      m = 0;
    }
#endif
    while (m != 0) {
      *w++ = static_cast<uint8_t>(narrow[std::countr_zero(m)]);
      m &= m - 1;
    }
    // Eight stores: the compiler's memset of 128 bytes starts slower than this takes.
    for (int k = 0; k < 8; ++k) _mm_storeu_si128(reinterpret_cast<__m128i*>(c + 8 * k), zero);
    return w;
  }
#endif
  while (m != 0) {
    const JCOEF v = c[std::countr_zero(m)];
    m &= m - 1;
    if (v > -128 && v < 128) {
      *w++ = static_cast<uint8_t>(static_cast<int8_t>(v));
    } else {
      *w++ = static_cast<uint8_t>(kWide);
      std::memcpy(w, &v, sizeof v);
      w += sizeof v;
      ++*wide_count;
    }
  }
  std::memset(c, 0, sizeof(JBLOCK));
  return w;
}

// count blocks packed as JpegBlocks keeps a row (a row of zeros alone packs to nothing), and left
// all zeros, as the decoder wants the blocks it fills.
void PackRow(JBLOCK* blocks, long count, std::vector<uint8_t>& out) {
  static thread_local std::vector<uint8_t> scratch;
  scratch.resize(static_cast<size_t>(count) * (kBlockHead + 3 * DCTSIZE2) + kRowSlack);
  uint8_t* const start = scratch.data();
  uint8_t* w = start;
  bool any = false;
  for (long b = 0; b < count; ++b) w = PackBlock(blocks[b], w, any);
  if (!any) {
    std::vector<uint8_t>().swap(out);
    return;
  }
  std::memset(w, 0, kRowSlack);
  out.assign(start, w + kRowSlack);
}

// The bytes a packed block at r takes.
size_t PackedSize(const uint8_t* r) {
  uint64_t m;
  std::memcpy(&m, r, sizeof m);
  return kBlockHead + (m & 1 ? sizeof(JCOEF) : 0) +
         static_cast<size_t>(std::popcount(m & ~uint64_t{1})) + 2 * size_t{r[sizeof m]};
}

// The packed block at r into block, which holds zeros; returns its end.
const uint8_t* UnpackBlock(const uint8_t* r, JCOEF* block) {
  uint64_t m;
  std::memcpy(&m, r, sizeof m);
  const unsigned wide = r[sizeof m];
  r += kBlockHead;
  JCOEF dc = 0;
  if (m & 1) {
    std::memcpy(&dc, r, sizeof dc);
    r += sizeof dc;
  }
  m &= ~uint64_t{1};
#if defined(OUTCROP_BYTE_SHUFFLES)
  if (wide == 0 && kHasByteShuffles) {
    r = SpreadBytes(r, m, block);  // the first eight places, the DC's too
    block[0] = dc;
    return r;
  }
#endif
  block[0] = dc;
  while (m != 0) {
    JCOEF v = static_cast<int8_t>(*r++);
    if (wide != 0 && v == kWide) {
      std::memcpy(&v, r, sizeof v);
      r += sizeof v;
    }
    block[std::countr_zero(m)] = v;
    m &= m - 1;
  }
  return r;
}

// Blocks from..from+count of a packed row of columns blocks into out, which holds zeros.
void UnpackRow(const std::vector<uint8_t>& row, long columns, long from, long count, JBLOCK* out) {
  if (row.empty()) return;
  const uint8_t* r = row.data();
  for (long b = 0; b < from && b < columns; ++b) r += PackedSize(r);
  for (long b = from; b < from + count && b < columns; ++b) r = UnpackBlock(r, out[b - from]);
}

// The decoder's coefficient arrays, served a block row at a time in place of libjpeg's own (its
// memory manager's methods are the application's to replace): a row is dense while the decoder
// works on it and packed once the output has passed it, so a 12 MP picture's arrays (36 MB) never
// stand whole. Only a decode of one scan passes each row once, the output just behind the input;
// a row met again is unpacked again, so any order still decodes right.
struct KeptArray {
  long columns = 0, rows = 0, most_access = 0;
  std::vector<std::unique_ptr<JBLOCK[]>> dense;  // per row; null while absent or packed
  std::vector<std::vector<uint8_t>> packed;     // per row
  std::vector<std::unique_ptr<JBLOCK[]>> spare;  // dense rows of zeros to hand out again
  std::vector<JBLOCKROW> window;                // what the last access handed out
};

struct Keeper {
  std::vector<std::unique_ptr<KeptArray>> arrays;  // in the order the decoder asked for them
  size_t packed_bytes = 0;
  bool keep = true;  // false once the packed rows would pass kMaxMemory: rows are dropped then
  void (*realize)(j_common_ptr) = nullptr;  // the memory manager's own, for its other arrays
};

Keeper& KeeperOf(j_common_ptr c) { return *static_cast<Keeper*>(c->client_data); }

jvirt_barray_ptr RequestKept(j_common_ptr c, int, boolean, JDIMENSION columns, JDIMENSION rows,
                             JDIMENSION most_access) {
  auto a = std::make_unique<KeptArray>();
  a->columns = columns;
  a->rows = rows;
  a->most_access = most_access;
  a->dense.resize(rows);
  a->packed.resize(rows);
  Keeper& k = KeeperOf(c);
  k.arrays.push_back(std::move(a));
  return reinterpret_cast<jvirt_barray_ptr>(k.arrays.back().get());
}

// Nothing to make for the kept arrays, whose rows come as they are asked for.
void RealizeKept(j_common_ptr c) { (*KeeperOf(c).realize)(c); }

// Row r of a packed (or dropped, once keeping is given up), its dense blocks kept for reuse.
void PackAndFree(Keeper& k, KeptArray& a, long r) {
  if (!a.dense[r]) return;
  if (k.keep) {
    PackRow(a.dense[r].get(), a.columns, a.packed[r]);
    k.packed_bytes += a.packed[r].size();
    if (k.packed_bytes > static_cast<size_t>(kMaxMemory)) k.keep = false;
  } else {
    std::memset(a.dense[r].get(), 0, static_cast<size_t>(a.columns) * sizeof(JBLOCK));
  }
  a.spare.push_back(std::move(a.dense[r]));
}

JBLOCKARRAY AccessKept(j_common_ptr c, jvirt_barray_ptr handle, JDIMENSION start, JDIMENSION count,
                       boolean writable) {
  Keeper& k = KeeperOf(c);
  KeptArray& a = *reinterpret_cast<KeptArray*>(handle);
  const long first = start, end = first + static_cast<long>(count);
  if (end > a.rows || static_cast<long>(count) > a.most_access)
    Fail(c, "JPEG decoder asked for coefficient rows beyond its arrays");
  // The output reading a row means the input is done with the rows before it.
  if (!writable)
    for (long r = first - 1; r >= 0 && a.dense[r]; --r) PackAndFree(k, a, r);
  a.window.resize(count);
  for (long r = first; r < end; ++r) {
    if (!a.dense[r]) {
      if (!a.spare.empty()) {
        a.dense[r] = std::move(a.spare.back());
        a.spare.pop_back();
      } else {
        a.dense[r].reset(new JBLOCK[static_cast<size_t>(a.columns)]());
      }
      // Zeros for a row met first (libjpeg's arrays come zeroed), else what was packed.
      UnpackRow(a.packed[r], a.columns, 0, a.columns, a.dense[r].get());
      k.packed_bytes -= a.packed[r].size();
      std::vector<uint8_t>().swap(a.packed[r]);
    }
    a.window[r - first] = a.dense[r].get();
  }
  return a.window.data();
}

// The kept arrays as JpegBlocks, every row packed; empty when keeping was given up.
JpegBlocks TakeKept(Keeper& k) {
  JpegBlocks out;
  for (auto& a : k.arrays)
    for (long r = 0; r < a->rows; ++r) PackAndFree(k, *a, r);
  if (!k.keep) return out;
  for (auto& a : k.arrays) {
    JpegBlocks::Component comp;
    comp.columns = a->columns;
    comp.rows = a->rows;
    comp.packed = std::move(a->packed);
    out.components.push_back(std::move(comp));
  }
  return out;
}

// A cut-out's coefficient array for the encoder, unpacked from kept blocks a block row at a time:
// columns x rows blocks from (x, y) of one component, zeros beyond its blocks.
struct CutArray {
  const JpegBlocks::Component* from = nullptr;
  long x = 0, y = 0, columns = 0, rows = 0;
  std::vector<JCOEF> rows_now;  // the rows handed out last, block after block
  std::vector<JBLOCKROW> window;
};

JBLOCKARRAY AccessCut(j_common_ptr c, jvirt_barray_ptr handle, JDIMENSION start, JDIMENSION count,
                      boolean) {
  CutArray& a = *reinterpret_cast<CutArray*>(handle);
  const long first = start, n = count;
  if (first + n > a.rows) Fail(c, "JPEG encoder asked for coefficient rows beyond the cut-out");
  a.rows_now.resize(static_cast<size_t>(n * a.columns * DCTSIZE2));
  a.window.resize(static_cast<size_t>(n));
  for (long i = 0; i < n; ++i) {
    JBLOCK* row = reinterpret_cast<JBLOCK*>(a.rows_now.data()) + i * a.columns;
    std::memset(row, 0, static_cast<size_t>(a.columns) * sizeof(JBLOCK));
    const long source = a.y + first + i;
    if (source < a.from->rows) UnpackRow(a.from->packed[source], a.from->columns, a.x, a.columns, row);
    a.window[i] = row;
  }
  return a.window.data();
}

}  // namespace

cv::Size UprightSize(cv::Size stored, int orientation) {
  return Valid(orientation) >= 5 ? cv::Size(stored.height, stored.width) : stored;
}

Rectangle UprightFromStored(const Rectangle& in_stored, cv::Size stored, int orientation) {
  return Map(in_stored, stored, Valid(orientation));
}

Rectangle StoredFromUpright(const Rectangle& upright, cv::Size stored, int orientation) {
  // The shown picture, taken as stored, goes back by the inverse orientation: each is its own
  // inverse but the quarter turns, which undo each other.
  int o = Valid(orientation);
  int inverse = o == 6 ? 8 : o == 8 ? 6 : o;
  return Map(upright, UprightSize(stored, o), inverse);
}

Rectangle GridBox(const JpegLayout& layout, const Rectangle& upright) {
  Rectangle stored = StoredFromUpright(upright, layout.stored, layout.orientation);
  return UprightFromStored(OnGrid(stored, layout.block), layout.stored, layout.orientation);
}

size_t JpegBlocks::Bytes() const {
  size_t n = 0;
  for (const Component& c : components)
    for (const std::vector<uint8_t>& row : c.packed) n += row.size();
  return n;
}

std::optional<JpegLayout> ReadJpegLayout(std::string_view file, std::string* error) {
  Source s;
  s.trap.stop_on_warning = false;
  JpegLayout layout;
  bool read = Run(s.trap, [&] {
    ReadHeaders(s, file, Saved::kExif);
    const jpeg_decompress_struct& info = s.info;
    layout.stored =
        cv::Size(static_cast<int>(info.image_width), static_cast<int>(info.image_height));
    layout.block = Imcu(info);
    layout.orientation = OrientationOf(info);
    layout.components = info.num_components;
    layout.progressive = info.progressive_mode != FALSE;
    layout.arithmetic = info.arith_code != FALSE;
    const int table = info.num_components > 0 ? info.comp_info[0].quant_tbl_no : -1;
    layout.quality =
        table >= 0 && table < NUM_QUANT_TBLS ? EstimateQuality(info.quant_tbl_ptrs[table]) : 0;
  });
  if (!read) {
    SetError(error, s.trap);
    return std::nullopt;
  }
  for (int c = 0; c < s.info.num_components; ++c)
    layout.sampling.emplace_back(s.info.comp_info[c].h_samp_factor,
                                 s.info.comp_info[c].v_samp_factor);
  if (layout.components == 3) {
    const cv::Size& y = layout.sampling[0];
    bool chroma_alike =
        layout.sampling[1] == cv::Size(1, 1) && layout.sampling[2] == cv::Size(1, 1);
    layout.subsampled_420 = chroma_alike && y == cv::Size(2, 2);
    layout.subsampled_422 = chroma_alike && y == cv::Size(2, 1);
  }
  return layout;
}

std::optional<std::string> JpegDamage(std::string_view file) {
  Source s;
  bool sound = Run(s.trap, [&] {
    ReadHeaders(s, file, Saved::kNone);
    // Every coefficient is decoded, but pictured at an eighth of the size with the quickest
    // transform: the damage the decoder meets is the same, without coefficient arrays of the whole
    // picture to fill (a baseline file is read in one pass).
    jpeg_decompress_struct& in = s.info;
    in.scale_num = 1;
    in.scale_denom = 8;
    in.dct_method = JDCT_IFAST;
    in.do_fancy_upsampling = FALSE;
    jpeg_start_decompress(&in);
    JSAMPARRAY row = (*in.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&in), JPOOL_IMAGE,
                                             in.output_width * in.output_components, 1);
    while (in.output_scanline < in.output_height) jpeg_read_scanlines(&in, row, 1);
    jpeg_finish_decompress(&in);
  });
  if (sound && s.trap.first[0] == '\0') return std::nullopt;
  return std::string(s.trap.first[0] != '\0' ? s.trap.first : "JPEG decoder error");
}

cv::Mat DecodeJpeg(std::string_view file, std::string* damage, JpegBlocks* blocks) {
  if (blocks) *blocks = JpegBlocks();
  Source s;
  Keeper keeper;
  cv::Size size;
  int orientation = 1;
  // With blocks every marker is saved, to tell whether any comes after the scan: a cut from the
  // blocks reads only those before it. markers ends at 0 when none does.
  size_t markers = 0, header_bytes = 0;
  bool read = Run(s.trap, [&] {
    ReadHeaders(s, file, blocks ? Saved::kAll : Saved::kExif);
    size = cv::Size(static_cast<int>(s.info.image_width), static_cast<int>(s.info.image_height));
    orientation = OrientationOf(s.info);
    for (jpeg_saved_marker_ptr m = s.info.marker_list; m; m = m->next) ++markers;
    header_bytes = static_cast<size_t>(s.info.src->next_input_byte -
                                       reinterpret_cast<const JOCTET*>(file.data()));
  });
  if (!read) {
    SetError(damage, s.trap);
    return cv::Mat();
  }
  // Four components (CMYK, YCCK) are the image library's own conversion: not decoded here.
  if (s.info.num_components == 4 || size.area() == 0) return cv::Mat();
  // The coefficients are kept from a file of one scan holding every component, decoded as a
  // buffered image over arrays of this file's own (which pass each row once, as the one-pass
  // decode does: its pixels are the same).
  const bool keep = blocks && !s.info.progressive_mode &&
                    s.info.comps_in_scan == s.info.num_components;
  if (keep) {
    s.info.client_data = &keeper;
    keeper.realize = s.info.mem->realize_virt_arrays;
    s.info.mem->request_virt_barray = RequestKept;
    s.info.mem->realize_virt_arrays = RealizeKept;
    s.info.mem->access_virt_barray = AccessKept;
    s.info.buffered_image = TRUE;
  }
  // Blue-green-red straight from the decoder with its defaults (the accurate integer transform,
  // smooth upsampling of the chroma), as the image library asks for it, into rows made outside
  // the decoder's jump point.
  cv::Mat picture(size, CV_8UC3);
  bool decoded = Run(s.trap, [&] {
    jpeg_decompress_struct& in = s.info;
    in.out_color_space = JCS_EXT_BGR;
    in.out_color_components = 3;
    jpeg_start_decompress(&in);
    if (keep) jpeg_start_output(&in, in.input_scan_number);
    while (in.output_scanline < in.output_height) {
      JSAMPROW row = picture.ptr<uchar>(static_cast<int>(in.output_scanline));
      jpeg_read_scanlines(&in, &row, 1);
    }
    if (keep) {
      jpeg_finish_output(&in);
      if (!jpeg_input_complete(&in))
        Fail(reinterpret_cast<j_common_ptr>(&in), "JPEG file has a scan after its only one");
      for (jpeg_saved_marker_ptr m = in.marker_list; m; m = m->next) --markers;
    }
    jpeg_finish_decompress(&in);
  });
  if (!decoded || s.trap.first[0] != '\0') {
    SetError(damage, s.trap);
    return cv::Mat();
  }
  if (keep && markers == 0) {
    *blocks = TakeKept(keeper);
    if (!blocks->empty()) blocks->header_bytes = header_bytes;
  }
  // Turned upright as the image library turns it.
  switch (orientation) {
    case 2: cv::flip(picture, picture, 1); break;
    case 3: cv::flip(picture, picture, -1); break;
    case 4: cv::flip(picture, picture, 0); break;
    case 5: cv::transpose(picture, picture); break;
    case 6: cv::transpose(picture, picture), cv::flip(picture, picture, 1); break;
    case 7: cv::transpose(picture, picture), cv::flip(picture, picture, -1); break;
    case 8: cv::transpose(picture, picture), cv::flip(picture, picture, 0); break;
    default: break;
  }
  return picture;
}

std::optional<JpegCut> CutJpeg(std::string_view file, const Rectangle& rect, std::string* error,
                               const JpegBlocks* blocks) {
  Source src;
  Destination dst;
  std::array<CutArray, MAX_COMPONENTS> kept{};
  Rectangle cut;
  bool made = Run(src.trap, [&] {
    ReadHeaders(src, file, Saved::kAll);
    jpeg_decompress_struct& in = src.info;
    const cv::Size size(static_cast<int>(in.image_width), static_cast<int>(in.image_height));
    Rectangle asked = Clamp(rect, size);
    if (asked.Max.x <= asked.Min.x || asked.Max.y <= asked.Min.y)
      Fail(reinterpret_cast<j_common_ptr>(&in), "the box covers nothing of the picture");
    const cv::Size imcu = Imcu(in), most = MaxSampling(in);
    cut = OnGrid(asked, imcu);
    const long width = cut.Max.x - cut.Min.x, height = cut.Max.y - cut.Min.y;

    // Per component: where the cut starts in the source's blocks, and how many blocks it holds,
    // counted as libjpeg counts them for a frame of the cut's size. The block arrays are rounded up
    // to the sampling factors as the encoder reads them; the rounding's blocks stay zero, as the
    // encoder codes only dummy blocks there.
    struct Part {
      long x = 0, y = 0;           // the first block's column and row in the source
      long columns = 0, rows = 0;  // the cut-out's blocks
    };
    std::array<Part, MAX_COMPONENTS> parts{};
    std::array<jvirt_barray_ptr, MAX_COMPONENTS> arrays{};
    // Blocks kept for this file stand for its entropy data when they are its arrays' shape.
    bool from_blocks = blocks && static_cast<int>(blocks->components.size()) == in.num_components;
    for (int c = 0; from_blocks && c < in.num_components; ++c) {
      const jpeg_component_info& comp = in.comp_info[c];
      const JpegBlocks::Component& b = blocks->components[c];
      from_blocks = b.columns == RoundUp(comp.width_in_blocks, comp.h_samp_factor) &&
                    b.rows == RoundUp(comp.height_in_blocks, comp.v_samp_factor) &&
                    b.packed.size() == static_cast<size_t>(b.rows);
    }
    for (int c = 0; c < in.num_components; ++c) {
      const jpeg_component_info& comp = in.comp_info[c];
      const long h = comp.h_samp_factor, v = comp.v_samp_factor;
      Part& p = parts[c];
      p.x = cut.Min.x / DCTSIZE * h / most.width;
      p.y = cut.Min.y / DCTSIZE * v / most.height;
      p.columns = (width * h + most.width * DCTSIZE - 1) / (most.width * DCTSIZE);
      p.rows = (height * v + most.height * DCTSIZE - 1) / (most.height * DCTSIZE);
      // The cut ends where the picture may end, so it never reaches past the source's blocks.
      if (p.x + p.columns > static_cast<long>(comp.width_in_blocks) ||
          p.y + p.rows > static_cast<long>(comp.height_in_blocks))
        Fail(reinterpret_cast<j_common_ptr>(&in), "the box does not lie in the picture's blocks");
      if (from_blocks) {
        kept[c] = CutArray{&blocks->components[c], p.x, p.y, RoundUp(p.columns, h),
                           RoundUp(p.rows, v), {}, {}};
        arrays[c] = reinterpret_cast<jvirt_barray_ptr>(&kept[c]);
        continue;
      }
      arrays[c] = (*in.mem->request_virt_barray)(
          reinterpret_cast<j_common_ptr>(&in), JPOOL_IMAGE, TRUE,
          static_cast<JDIMENSION>(RoundUp(p.columns, h)),
          static_cast<JDIMENSION>(RoundUp(p.rows, v)), static_cast<JDIMENSION>(v));
    }
    // Reading the coefficients realises the arrays above too.
    jvirt_barray_ptr* source = from_blocks ? nullptr : jpeg_read_coefficients(&in);

    for (int c = 0; source && c < in.num_components; ++c) {
      const Part& p = parts[c];
      for (long r = 0; r < p.rows; ++r) {
        JBLOCKARRAY from =
            (*in.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&in), source[c],
                                          static_cast<JDIMENSION>(p.y + r), 1, FALSE);
        JBLOCKARRAY to = (*in.mem->access_virt_barray)(
            reinterpret_cast<j_common_ptr>(&in), arrays[c], static_cast<JDIMENSION>(r), 1, TRUE);
        std::memcpy(to[0], from[0] + p.x, static_cast<size_t>(p.columns) * sizeof(JBLOCK));
      }
    }

    dst.info.err = &src.trap.mgr;
    dst.created = true;
    jpeg_create_compress(&dst.info);
    dst.info.client_data = &dst;
    jpeg_copy_critical_parameters(&in, &dst.info);
    dst.info.image_width = static_cast<JDIMENSION>(width);
    dst.info.image_height = static_cast<JDIMENSION>(height);
    // The source's own JFIF and Adobe segments are copied below with the others.
    dst.info.write_JFIF_header = FALSE;
    dst.info.write_Adobe_marker = FALSE;
    dst.info.arith_code = in.arith_code;
    // The standard Huffman tables: optimised ones make the file about 7 % smaller and the cut a
    // quarter slower (a progressive cut-out is optimised whatever this says).
    dst.info.optimize_coding = FALSE;
    if (in.progressive_mode) jpeg_simple_progression(&dst.info);
    // The encoder reads the kept blocks through the arrays above, unpacked as it asks for rows.
    if (from_blocks) dst.info.mem->access_virt_barray = AccessCut;
    jpeg_mem_dest(&dst.info, &dst.buffer, &dst.size);
    dst.live = dst.buffer;
    dst.capacity = dst.size;
    dst.grow = dst.info.dest->empty_output_buffer;
    dst.info.dest->empty_output_buffer = GrowTracked;

    jpeg_write_coefficients(&dst.info, arrays.data());
    for (jpeg_saved_marker_ptr m = in.marker_list; m; m = m->next)
      jpeg_write_marker(&dst.info, m->marker, m->data, m->data_length);
    jpeg_finish_compress(&dst.info);
  });
  if (!made) {
    SetError(error, src.trap);
    return std::nullopt;
  }
  JpegCut result;
  result.bytes.assign(dst.buffer, dst.buffer + dst.size);
  result.cut = cut;
  return result;
}

std::optional<std::vector<unsigned char>> EncodeLikeJpeg(std::string_view file,
                                                         const cv::Mat& pixels, int quality,
                                                         std::string* error) {
  if (pixels.empty() || pixels.depth() != CV_8U ||
      (pixels.channels() != 1 && pixels.channels() != 3)) {
    if (error) *error = "only 8-bit gray or colour pixels are encoded";
    return std::nullopt;
  }
  Source src;
  Destination dst;
  bool made = Run(src.trap, [&] {
    ReadHeaders(src, file, Saved::kAll);
    const jpeg_decompress_struct& in = src.info;
    bool own_app0 = false;
    for (jpeg_saved_marker_ptr m = in.marker_list; m; m = m->next)
      own_app0 = own_app0 || m->marker == JPEG_APP0;
    dst.info.err = &src.trap.mgr;
    dst.created = true;
    jpeg_create_compress(&dst.info);
    dst.info.client_data = &dst;
    dst.info.image_width = static_cast<JDIMENSION>(pixels.cols);
    dst.info.image_height = static_cast<JDIMENSION>(pixels.rows);
    dst.info.input_components = pixels.channels();
    dst.info.in_color_space = pixels.channels() == 1 ? JCS_GRAYSCALE : JCS_EXT_BGR;
    jpeg_set_defaults(&dst.info);
    jpeg_set_quality(&dst.info, quality, TRUE);
    // Colour gets the luma's sampling as the source has it (4:2:0 from a source of other
    // components); gray has one component, sampled as libjpeg sets it.
    if (pixels.channels() == 3) {
      const bool alike = in.num_components == 3;
      dst.info.comp_info[0].h_samp_factor =
          alike ? std::clamp(in.comp_info[0].h_samp_factor, 1, 4) : 2;
      dst.info.comp_info[0].v_samp_factor =
          alike ? std::clamp(in.comp_info[0].v_samp_factor, 1, 4) : 2;
    }
    if (in.progressive_mode) jpeg_simple_progression(&dst.info);
    dst.info.optimize_coding = TRUE;
    // The source's own JFIF (or other APP0) segment is copied below with the others.
    dst.info.write_JFIF_header = own_app0 ? FALSE : TRUE;
    jpeg_mem_dest(&dst.info, &dst.buffer, &dst.size);
    dst.live = dst.buffer;
    dst.capacity = dst.size;
    dst.grow = dst.info.dest->empty_output_buffer;
    dst.info.dest->empty_output_buffer = GrowTracked;
    jpeg_start_compress(&dst.info, TRUE);
    for (jpeg_saved_marker_ptr m = in.marker_list; m; m = m->next) {
      SetUpright(m);  // the pixels given are upright
      jpeg_write_marker(&dst.info, m->marker, m->data, m->data_length);
    }
    while (dst.info.next_scanline < dst.info.image_height) {
      JSAMPROW row =
          const_cast<uchar*>(pixels.ptr<uchar>(static_cast<int>(dst.info.next_scanline)));
      jpeg_write_scanlines(&dst.info, &row, 1);
    }
    jpeg_finish_compress(&dst.info);
  });
  if (!made) {
    SetError(error, src.trap);
    return std::nullopt;
  }
  return std::vector<unsigned char>(dst.buffer, dst.buffer + dst.size);
}

}  // namespace outcrop
