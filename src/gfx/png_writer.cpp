#include "gfx/png_writer.h"

#include "gfx/codec.h"
#include "gfx/parallel.h"
#include "gfx/pixel.h"

#include <zlib.h>

#include <QString>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace gfx {

namespace {

[[noreturn]] void Fail(const QString& message) { throw Error(message.toStdString()); }

// The Paeth filter on every row and zlib's run-length strategy. Measured on the 12 MP
// benchmark photo through the Orton filter (bench/save_bench.cpp), against libpng's
// default (level 6, a filter chosen per row): about eight times faster on two threads
// and 5 % smaller. The usual fast setting, level 1 with its hash matches, was as fast
// but 22 % larger; Huffman coding alone 10 % faster and 4 % larger than this. Paeth's
// residuals of photographic rows have few long matches worth a search for, so runs
// and a good Huffman code do the work.
constexpr int kLevel = 1;  // without effect for the run-length strategy, but must be valid
constexpr int kStrategy = Z_RLE;

// Filtered input per band. Large enough that the dictionary reset at each band's
// start costs nothing measurable, small enough that two threads stay balanced.
constexpr size_t kBandBytes = size_t(1) << 20;
// IDAT chunks of at most this many bytes; any size up to 2^31 - 1 is valid, and a
// moderate one keeps readers that buffer a chunk whole modest.
constexpr size_t kIdatBytes = size_t(1) << 20;

void PutBigEndian32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// The row `y` of `image` as PNG bytes: R, G, B (and A) per pixel.
void PackRow(const Image& image, int y, bool withAlpha, uint8_t* out) {
  const uint32_t* src = image.row(y);
  const int w = image.width();
  if (withAlpha) {
    for (int x = 0; x < w; ++x, out += 4) {
      const uint32_t p = Unpremultiply(src[x]);
      out[0] = uint8_t(RedOf(p));
      out[1] = uint8_t(GreenOf(p));
      out[2] = uint8_t(BlueOf(p));
      out[3] = uint8_t(AlphaOf(p));
    }
  } else {
    for (int x = 0; x < w; ++x, out += 3) {
      const uint32_t p = src[x];
      out[0] = uint8_t(RedOf(p));
      out[1] = uint8_t(GreenOf(p));
      out[2] = uint8_t(BlueOf(p));
    }
  }
}

inline uint8_t Paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return uint8_t(a);
  return pb <= pc ? uint8_t(b) : uint8_t(c);
}

// Writes the Paeth filter's type byte and the filtered row to `out` (1 + n bytes).
// `bpp` is the bytes per pixel, `prev` the unfiltered row above (zeros for the first
// row, where Paeth predicts from the left neighbour alone).
void PaethRow(const uint8_t* row, const uint8_t* prev, size_t n, size_t bpp, uint8_t* out) {
  out[0] = 4;
  uint8_t* d = out + 1;
  for (size_t i = 0; i < bpp && i < n; ++i) d[i] = uint8_t(row[i] - prev[i]);
  for (size_t i = bpp; i < n; ++i)
    d[i] = uint8_t(row[i] - Paeth(row[i - bpp], prev[i], prev[i - bpp]));
}

struct Band {
  int y0 = 0, y1 = 0;
  std::vector<uint8_t> deflated;
  uLong adler = 1;
  uLong length = 0;  // filtered bytes in
};

void DeflateBand(const Image& image, bool withAlpha, size_t rowBytes, bool last, Band& band) {
  const size_t bpp = withAlpha ? 4 : 3;
  std::vector<uint8_t> prev(rowBytes, 0), row(rowBytes), filtered(rowBytes + 1);
  if (band.y0 > 0) PackRow(image, band.y0 - 1, withAlpha, prev.data());

  z_stream zs{};
  // Raw deflate: the zlib header and checksum are written once for all bands.
  if (deflateInit2(&zs, kLevel, Z_DEFLATED, -15, 8, kStrategy) != Z_OK)
    Fail(QStringLiteral("Not enough memory to encode a PNG image"));
  struct End {
    z_stream* zs;
    ~End() { deflateEnd(zs); }
  } end{&zs};
  const uLong in = uLong(band.y1 - band.y0) * uLong(rowBytes + 1);
  // deflateBound covers one finish; a flush adds a few bytes of empty stored block.
  band.deflated.resize(deflateBound(&zs, in) + 64);
  zs.next_out = band.deflated.data();
  zs.avail_out = uInt(band.deflated.size());

  auto run = [&](int flush) {
    for (;;) {
      if (zs.avail_out == 0) {
        const size_t used = band.deflated.size();
        band.deflated.resize(used + used / 2 + 4096);
        zs.next_out = band.deflated.data() + used;
        zs.avail_out = uInt(band.deflated.size() - used);
      }
      const int rc = deflate(&zs, flush);
      if (rc == Z_STREAM_END) return;
      if (rc != Z_OK && rc != Z_BUF_ERROR)
        Fail(QStringLiteral("The image cannot be encoded as PNG (zlib error %1)").arg(rc));
      // Done when zlib has taken all input and, for a flush, had room to spare for it.
      if (zs.avail_in == 0 && zs.avail_out != 0 && flush != Z_FINISH) return;
    }
  };

  for (int y = band.y0; y < band.y1; ++y) {
    PackRow(image, y, withAlpha, row.data());
    PaethRow(row.data(), prev.data(), rowBytes, bpp, filtered.data());
    band.adler = adler32(band.adler, filtered.data(), uInt(filtered.size()));
    zs.next_in = filtered.data();
    zs.avail_in = uInt(filtered.size());
    run(Z_NO_FLUSH);
    std::swap(row, prev);
  }
  run(last ? Z_FINISH : Z_FULL_FLUSH);
  band.deflated.resize(band.deflated.size() - zs.avail_out);
  band.length = in;
}

class PngBuilder {
 public:
  explicit PngBuilder(size_t reserve) { bytes_.reserve(qsizetype(reserve)); }
  void Signature() { bytes_.append("\x89PNG\r\n\x1a\n", 8); }
  void Chunk(const char* type, const uint8_t* data, size_t size) {
    uint8_t head[8];
    PutBigEndian32(head, uint32_t(size));
    std::memcpy(head + 4, type, 4);
    bytes_.append(reinterpret_cast<const char*>(head), 8);
    bytes_.append(reinterpret_cast<const char*>(data), qsizetype(size));
    uLong crc = crc32(0, head + 4, 4);
    if (size > 0) crc = crc32_z(crc, data, size);  // a null buffer would reset the CRC
    uint8_t tail[4];
    PutBigEndian32(tail, uint32_t(crc));
    bytes_.append(reinterpret_cast<const char*>(tail), 4);
  }
  QByteArray Take() { return std::move(bytes_); }

 private:
  QByteArray bytes_;
};

}  // namespace

QByteArray EncodePng(const Image& image, bool withAlpha) {
  if (image.isEmpty()) Fail(QStringLiteral("There is no image to save"));
  const int w = image.width(), h = image.height();
  const size_t rowBytes = size_t(w) * (withAlpha ? 4 : 3);
  // zlib counts one call's input in 32 bits; a row is handed over whole.
  if (rowBytes >= 0xFFFF0000u)
    Fail(QStringLiteral("PNG images cannot be wider than %1 pixels here; this one is %2")
             .arg(0xFFFF0000u / (withAlpha ? 4 : 3))
             .arg(w));

  const int rowsPerBand = int(std::clamp<size_t>(kBandBytes / (rowBytes + 1), 1, size_t(h)));
  std::vector<Band> bands(size_t((h + rowsPerBand - 1) / rowsPerBand));
  for (size_t i = 0; i < bands.size(); ++i) {
    bands[i].y0 = int(i) * rowsPerBand;
    bands[i].y1 = std::min(h, bands[i].y0 + rowsPerBand);
  }
  try {
    ParallelFor(
        int(bands.size()),
        [&](int begin, int end) {
          for (int i = begin; i < end; ++i)
            DeflateBand(image, withAlpha, rowBytes, size_t(i) + 1 == bands.size(),
                        bands[size_t(i)]);
        },
        1);
  } catch (const std::bad_alloc&) {
    Fail(QStringLiteral("Not enough memory to encode an image of %1 x %2 pixels as PNG")
             .arg(w)
             .arg(h));
  }

  // The zlib stream: header, the bands, the checksum of all filtered bytes.
  std::vector<uint8_t> stream;
  size_t total = 2 + 4;
  for (const Band& b : bands) total += b.deflated.size();
  stream.reserve(total);
  // Deflate with a 32 KB window, "fastest" compression; 0x7801 is a multiple of 31.
  stream.push_back(0x78);
  stream.push_back(0x01);
  uLong adler = adler32(0, nullptr, 0);
  for (Band& b : bands) {
    stream.insert(stream.end(), b.deflated.begin(), b.deflated.end());
    adler = adler32_combine(adler, b.adler, z_off_t(b.length));
    std::vector<uint8_t>().swap(b.deflated);
  }
  uint8_t sum[4];
  PutBigEndian32(sum, uint32_t(adler));
  stream.insert(stream.end(), sum, sum + 4);

  PngBuilder png(stream.size() + stream.size() / kIdatBytes * 12 + 128);
  png.Signature();
  uint8_t ihdr[13];
  PutBigEndian32(ihdr, uint32_t(w));
  PutBigEndian32(ihdr + 4, uint32_t(h));
  ihdr[8] = 8;                         // bits per channel
  ihdr[9] = withAlpha ? 6 : 2;         // RGBA or RGB
  ihdr[10] = ihdr[11] = ihdr[12] = 0;  // deflate, adaptive filtering, no interlace
  png.Chunk("IHDR", ihdr, sizeof ihdr);
  uint8_t phys[9];
  PutBigEndian32(phys, uint32_t(kDotsPerMeter300Dpi));
  PutBigEndian32(phys + 4, uint32_t(kDotsPerMeter300Dpi));
  phys[8] = 1;  // per metre
  png.Chunk("pHYs", phys, sizeof phys);
  for (size_t pos = 0; pos < stream.size(); pos += kIdatBytes)
    png.Chunk("IDAT", stream.data() + pos, std::min(kIdatBytes, stream.size() - pos));
  png.Chunk("IEND", nullptr, 0);
  return png.Take();
}

}  // namespace gfx
