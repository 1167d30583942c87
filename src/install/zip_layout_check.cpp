#include "install/zip_layout_check.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "install/zip_reader.h"

namespace qn {

Result<std::uint64_t> zip_check_layout(int fd, ZipCentralDirectory& directory) {
  // Start and end of each entry's bytes: 16 bytes for every record actually read, each at least
  // 46 bytes of the directory, so never more than a third of what the directory takes on disk.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
  spans.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(directory.size(), 1 << 16)));
  std::uint64_t declared = 0;
  ZipCentralRecord record;
  for (;;) {
    auto more = directory.next(record);
    if (!more) return fail("invalid Zip archive: " + more.error());
    if (!*more) break;
    auto data_at = zip_entry_data_offset(fd, directory.offset(), record);
    if (!data_at) return fail(data_at.error());
    spans.emplace_back(record.local_header_offset, *data_at + record.compressed_size);
    declared = record.uncompressed_size > std::numeric_limits<std::uint64_t>::max() - declared
                   ? std::numeric_limits<std::uint64_t>::max()
                   : declared + record.uncompressed_size;
  }
  directory.rewind();
  std::sort(spans.begin(), spans.end());
  for (std::size_t i = 1; i < spans.size(); ++i) {
    if (spans[i].first < spans[i - 1].second) return fail("invalid Zip archive: Overlapping entries");
  }
  return declared;
}

}  // namespace qn
