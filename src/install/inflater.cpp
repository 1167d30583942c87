/*
 * Wraps ISA-L's inflate state behind a private State so callers never include the library header;
 * each run call points that state at the caller's buffers and reports how much of each it used.
 */
#include "install/inflater.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

namespace qn {

struct Inflater::State {
  inflate_state isal{};
};

Inflater::Inflater(Wrapper wrapper) : state_(std::make_unique<State>()), wrapper_(wrapper) { reset(); }

Inflater::~Inflater() = default;

void Inflater::reset() {
  isal_inflate_init(&state_->isal);
  // ISAL_GZIP parses the gzip header and trailer; ISAL_GZIP_NO_HDR decodes raw deflate while still
  // keeping a CRC of the output for crc().
  state_->isal.crc_flag = wrapper_ == Wrapper::gzip ? ISAL_GZIP : ISAL_GZIP_NO_HDR;
}

Result<Inflater::Step> Inflater::run(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  inflate_state& s = state_->isal;
  // After the end, further calls consume nothing and keep reporting finished.
  if (s.block_state == ISAL_BLOCK_FINISH) return Step{0, 0, true};
  s.next_in = const_cast<std::uint8_t*>(in.data());
  s.avail_in = static_cast<std::uint32_t>(in.size());
  s.next_out = out.data();
  s.avail_out = static_cast<std::uint32_t>(out.size());
  const int status = isal_inflate(&s);
  if (status < 0) return fail(wrapper_ == Wrapper::gzip ? "invalid gzip data" : "corrupt deflate stream");
  // Counts come from what is left: 100 bytes given with 30 unread means 70 consumed.
  return Step{in.size() - s.avail_in, out.size() - s.avail_out, s.block_state == ISAL_BLOCK_FINISH};
}

std::uint32_t Inflater::crc() const { return state_->isal.crc; }

std::uint32_t crc32_update(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
  return crc32_gzip_refl(crc, bytes.data(), bytes.size());
}

}  // namespace qn
