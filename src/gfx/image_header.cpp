#include "gfx/image_header.h"

#include "gfx/image.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>

namespace gfx {

namespace {

[[noreturn]] void Damaged(const char* why) {
  throw Error(QStringLiteral("The file is damaged: %1").arg(QLatin1String(why)).toStdString());
}

// Reads exactly n bytes at `pos`; false when the data ends first.
template <size_t N>
bool ReadAt(QIODevice* device, qint64 pos, std::array<uint8_t, N>& out) {
  if (!device->seek(pos)) return false;
  return device->read(reinterpret_cast<char*>(out.data()), qint64(N)) == qint64(N);
}

uint32_t BigEndian32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint32_t BigEndian16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t LittleEndian16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t LittleEndian32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// PNG: the size is in IHDR, the first chunk. Every chunk up to IEND must fit into the
// data: a length past the end is what makes a decoder reserve gigabytes for a few bytes.
// A chunk may not be longer than 2^31 - 1 bytes in any case.
DeclaredSize ReadPng(QIODevice* device, qint64 total) {
  DeclaredSize size;
  qint64 pos = 8;
  bool first = true;
  for (;;) {
    if (pos == total) return size;  // no IEND: the decoder reports what is missing
    std::array<uint8_t, 8> head{};
    if (!ReadAt(device, pos, head)) Damaged("a PNG chunk is cut off");
    const uint32_t length = BigEndian32(head.data());
    if (length > 0x7FFFFFFFu) Damaged("a PNG chunk claims an impossible length");
    if (qint64(length) + 12 > total - pos) Damaged("a PNG chunk is longer than the file");
    const bool ihdr = head[4] == 'I' && head[5] == 'H' && head[6] == 'D' && head[7] == 'R';
    if (first) {
      if (!ihdr || length < 8) Damaged("a PNG image must begin with its header chunk");
      std::array<uint8_t, 8> dims{};
      if (!ReadAt(device, pos + 8, dims)) Damaged("the PNG header chunk is cut off");
      size.width = BigEndian32(dims.data());
      size.height = BigEndian32(dims.data() + 4);
      first = false;
    }
    if (head[4] == 'I' && head[5] == 'E' && head[6] == 'N' && head[7] == 'D') return size;
    pos += qint64(length) + 12;
  }
}

bool IsJpegFrameMarker(uint8_t m) {
  // SOF0..SOF15 except DHT (C4), JPG (C8) and DAC (CC).
  return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

// JPEG: walks the marker segments to the first frame header. Anything unexpected leaves
// the size unknown and the verdict to the decoder.
DeclaredSize ReadJpeg(QIODevice* device, qint64 total) {
  qint64 pos = 2;
  while (pos < total) {
    std::array<uint8_t, 1> byte{};
    if (!ReadAt(device, pos, byte) || byte[0] != 0xFF) return {};
    // Any number of fill bytes may come before a marker.
    uint8_t marker = 0xFF;
    do {
      if (!ReadAt(device, ++pos, byte)) return {};
      marker = byte[0];
    } while (marker == 0xFF);
    ++pos;
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    if (marker == 0xD9 || marker == 0xDA || marker == 0x00) return {};  // no frame header
    std::array<uint8_t, 7> seg{};
    if (IsJpegFrameMarker(marker)) {
      if (!ReadAt(device, pos, seg)) return {};
      return {qint64(BigEndian16(seg.data() + 5)), qint64(BigEndian16(seg.data() + 3))};
    }
    std::array<uint8_t, 2> len{};
    if (!ReadAt(device, pos, len)) return {};
    const uint32_t length = BigEndian16(len.data());
    if (length < 2) return {};
    pos += length;
  }
  return {};
}

DeclaredSize ReadGif(QIODevice* device) {
  std::array<uint8_t, 4> dims{};
  if (!ReadAt(device, 6, dims)) return {};
  return {qint64(LittleEndian16(dims.data())), qint64(LittleEndian16(dims.data() + 2))};
}

DeclaredSize ReadBmp(QIODevice* device) {
  std::array<uint8_t, 12> dib{};
  if (!ReadAt(device, 14, dib)) return {};
  const uint32_t headerSize = LittleEndian32(dib.data());
  if (headerSize == 12)  // the old OS/2 header: 16-bit sizes
    return {qint64(LittleEndian16(dib.data() + 4)), qint64(LittleEndian16(dib.data() + 6))};
  const auto width = qint64(int32_t(LittleEndian32(dib.data() + 4)));
  // A negative height means rows stored top to bottom.
  const auto height = qint64(int32_t(LittleEndian32(dib.data() + 8)));
  return {width, height < 0 ? -height : height};
}

}  // namespace

DeclaredSize ReadDeclaredSize(QIODevice* device) {
  if (!device || device->isSequential()) return {};
  const qint64 start = device->pos();
  const qint64 total = device->size();
  DeclaredSize size;
  std::array<uint8_t, 8> magic{};
  if (ReadAt(device, 0, magic)) {
    static constexpr std::array<uint8_t, 8> kPng{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (magic == kPng) {
      try {
        size = ReadPng(device, total);
      } catch (...) {
        device->seek(start);
        throw;
      }
    } else if (magic[0] == 0xFF && magic[1] == 0xD8) {
      size = ReadJpeg(device, total);
    } else if (magic[0] == 'G' && magic[1] == 'I' && magic[2] == 'F' && magic[3] == '8') {
      size = ReadGif(device);
    } else if (magic[0] == 'B' && magic[1] == 'M') {
      size = ReadBmp(device);
    }
  }
  device->seek(start);
  return size;
}

}  // namespace gfx
