#include "install/zip_reader.h"

#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "install/zip_central_directory.h"
#include "platform/fs/os_error.h"
#include "platform/text/utf8.h"

namespace qn {
namespace {

constexpr std::uint16_t kUtf8NameFlag = 0x0800;

// The reader's texts for libzip's errors, in the wording the launcher shows.
std::string reader_error_text(const zip_error_t* error) {
  const int code = zip_error_code_zip(error);
  switch (code) {
    case ZIP_ER_NOZIP:
      return "invalid Zip archive: Could not find EOCD";
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
    case ZIP_ER_ENCRNOTSUPP:
      return "unsupported Zip archive: Password required to decrypt file";
    case ZIP_ER_COMPNOTSUPP:
      return "unsupported Zip archive: Compression method not supported";
    case ZIP_ER_MULTIDISK:
      return "unsupported Zip archive: Support for multi-disk files is not implemented";
    case ZIP_ER_CRC:
      return "Invalid checksum";
    case ZIP_ER_ZLIB:
    case ZIP_ER_COMPRESSED_DATA:
      return "corrupt deflate stream";
    case ZIP_ER_EOF:
      return "incomplete deflate stream";
    case ZIP_ER_MEMORY:
      return "i/o error: " + os_error_text(ENOMEM);
    default:
      break;
  }
  zip_error_t copy;
  zip_error_init_with_code(&copy, code);
  std::string detail = zip_error_strerror(&copy);
  zip_error_fini(&copy);
  if (zip_error_system_type(error) == ZIP_ET_SYS && zip_error_code_system(error) != 0) {
    return "i/o error: " + os_error_text(zip_error_code_system(error));
  }
  return "invalid Zip archive: " + detail;
}

constexpr char16_t kCp437High[128] = {
    0x00c7, 0x00fc, 0x00e9, 0x00e2, 0x00e4, 0x00e0, 0x00e5, 0x00e7,
    0x00ea, 0x00eb, 0x00e8, 0x00ef, 0x00ee, 0x00ec, 0x00c4, 0x00c5,
    0x00c9, 0x00e6, 0x00c6, 0x00f4, 0x00f6, 0x00f2, 0x00fb, 0x00f9,
    0x00ff, 0x00d6, 0x00dc, 0x00a2, 0x00a3, 0x00a5, 0x20a7, 0x0192,
    0x00e1, 0x00ed, 0x00f3, 0x00fa, 0x00f1, 0x00d1, 0x00aa, 0x00ba,
    0x00bf, 0x2310, 0x00ac, 0x00bd, 0x00bc, 0x00a1, 0x00ab, 0x00bb,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255d, 0x255c, 0x255b, 0x2510,
    0x2514, 0x2534, 0x252c, 0x251c, 0x2500, 0x253c, 0x255e, 0x255f,
    0x255a, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256c, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256b,
    0x256a, 0x2518, 0x250c, 0x2588, 0x2584, 0x258c, 0x2590, 0x2580,
    0x03b1, 0x00df, 0x0393, 0x03c0, 0x03a3, 0x03c3, 0x00b5, 0x03c4,
    0x03a6, 0x0398, 0x03a9, 0x03b4, 0x221e, 0x03c6, 0x03b5, 0x2229,
    0x2261, 0x00b1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00f7, 0x2248,
    0x00b0, 0x2219, 0x00b7, 0x221a, 0x207f, 0x00b2, 0x25a0, 0x00a0,
};

void append_utf8(std::string& out, char16_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xe0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  }
}

ZipEntryInfo entry_info(const ZipCentralRecord& record) {
  ZipEntryInfo info;
  info.name = (record.flags & kUtf8NameFlag) != 0 ? utf8_lossy(record.raw_name)
                                                 : cp437_to_utf8(record.raw_name);
  info.host = static_cast<std::uint8_t>(record.version_made_by >> 8);
  info.external_attributes = record.external_attributes;
  return info;
}

}  // namespace

struct ZipArchive::Handle {
  zip_t* archive = nullptr;
  // The archive stream's buffer: large reads instead of stdio's 4 KiB ones. Declared first so
  // that it outlives the stream, which zip_discard closes.
  std::unique_ptr<char[]> stream_buffer;
  ~Handle() {
    if (archive != nullptr) zip_discard(archive);  // read-only: nothing to write back
  }
};

constexpr std::size_t kStreamBufferSize = 256 * 1024;

struct ZipEntryReader::Handle {
  zip_file_t* file = nullptr;
  ~Handle() {
    if (file != nullptr) zip_fclose(file);
  }
};

std::string cp437_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char byte : bytes) {
    const auto b = static_cast<unsigned char>(byte);
    append_utf8(out, b < 0x80 ? static_cast<char16_t>(b) : kCp437High[b - 0x80]);
  }
  return out;
}

ZipArchive::ZipArchive(std::unique_ptr<Handle> handle, std::vector<ZipEntryInfo> entries)
    : handle_(std::move(handle)), entries_(std::move(entries)) {}
ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;

Result<ZipArchive> ZipArchive::open(int fd) {
  FILE* stream = ::fdopen(fd, "rb");
  if (stream == nullptr) {
    const std::string error = "i/o error: " + last_os_error_text();
    ::close(fd);
    return fail(error);
  }
  auto stream_buffer = std::make_unique<char[]>(kStreamBufferSize);
  std::setvbuf(stream, stream_buffer.get(), _IOFBF, kStreamBufferSize);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_filep_create(stream, 0, -1, &error);
  if (source == nullptr) {
    const std::string text = reader_error_text(&error);
    zip_error_fini(&error);
    std::fclose(stream);
    return fail(text);
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (archive == nullptr) {
    const std::string text = reader_error_text(&error);
    zip_error_fini(&error);
    zip_source_free(source);  // closes the stream and with it `fd`
    return fail(text);
  }
  zip_error_fini(&error);
  auto handle = std::make_unique<Handle>();
  handle->stream_buffer = std::move(stream_buffer);
  handle->archive = archive;

  const zip_int64_t count = zip_get_num_entries(archive, 0);
  auto records = read_zip_central_directory(fd, static_cast<std::uint64_t>(count < 0 ? 0 : count));
  if (!records) return fail("invalid Zip archive: " + records.error());
  std::vector<ZipEntryInfo> entries;
  entries.reserve(records->size());
  for (const auto& record : *records) entries.push_back(entry_info(record));
  return ZipArchive(std::move(handle), std::move(entries));
}

Result<ZipEntryReader> ZipArchive::entry(std::size_t index) {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(handle_->archive, index, 0, &stat) != 0) {
    return fail(reader_error_text(zip_get_error(handle_->archive)));
  }
  if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && stat.encryption_method != ZIP_EM_NONE) {
    return fail("unsupported Zip archive: Password required to decrypt file");
  }
  if ((stat.valid & ZIP_STAT_COMP_METHOD) != 0 && stat.comp_method != ZIP_CM_STORE &&
      stat.comp_method != ZIP_CM_DEFLATE) {
    return fail("unsupported Zip archive: Compression method not supported");
  }
  zip_file_t* file = zip_fopen_index(handle_->archive, index, 0);
  if (file == nullptr) return fail(reader_error_text(zip_get_error(handle_->archive)));
  auto handle = std::make_unique<ZipEntryReader::Handle>();
  handle->file = file;
  return ZipEntryReader(std::move(handle), entries_.at(index));
}

ZipEntryReader::ZipEntryReader(std::unique_ptr<Handle> handle, ZipEntryInfo info)
    : handle_(std::move(handle)), info_(std::move(info)) {}
ZipEntryReader::ZipEntryReader(ZipEntryReader&&) noexcept = default;
ZipEntryReader& ZipEntryReader::operator=(ZipEntryReader&&) noexcept = default;
ZipEntryReader::~ZipEntryReader() = default;

Result<std::size_t> ZipEntryReader::read(std::span<char> buffer) {
  // libzip verifies the CRC-32 itself once the last byte has been read.
  const zip_int64_t n = zip_fread(handle_->file, buffer.data(), buffer.size());
  if (n < 0) return fail(reader_error_text(zip_file_get_error(handle_->file)));
  return static_cast<std::size_t>(n);
}

std::optional<std::string> zip_entry_relative_path(const ZipEntryInfo& entry) {
  const std::string& name = entry.name;
  if (name.find('\0') != std::string::npos) return std::nullopt;
  if (!name.empty() && name.front() == '/') return std::nullopt;
  long depth = 0;
  std::size_t start = 0;
  while (start <= name.size()) {
    const std::size_t end = std::min(name.find('/', start), name.size());
    const std::string_view part(name.data() + start, end - start);
    if (part == "..") {
      if (--depth < 0) return std::nullopt;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return name;
}

bool zip_entry_is_directory(const ZipEntryInfo& entry) {
  return !entry.name.empty() && (entry.name.back() == '/' || entry.name.back() == '\\');
}

std::optional<std::uint32_t> zip_entry_mode(const ZipEntryInfo& entry) {
  const std::uint32_t attributes = entry.external_attributes;
  if (attributes == 0) return std::nullopt;
  switch (entry.host) {
    case ZIP_OPSYS_UNIX:
      return attributes >> 16;
    case ZIP_OPSYS_DOS: {
      std::uint32_t mode = (attributes & 0x10) != 0 ? 040775 : 0100664;
      if ((attributes & 0x01) != 0) mode &= 0555;
      return mode;
    }
    default:
      return std::nullopt;
  }
}

}  // namespace qn
