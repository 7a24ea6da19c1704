/*
 * Streams bytes through a heap-held XXH3-128 state, so that a text added in pieces hashes as it
 * would added whole; digest_of runs the full cycle for one text.
 */
#include "batch/digest.h"

#include <xxhash.h>

#include <cstdio>

namespace batch {

struct Digest::State {
  XXH3_state_t* xxh = XXH3_createState();
  ~State() { XXH3_freeState(xxh); }
  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
};

Digest::Digest() : state_(std::make_unique<State>()) {
  if (state_->xxh == nullptr) throw std::bad_alloc();
  XXH3_128bits_reset(state_->xxh);
}

Digest::~Digest() = default;

void Digest::add(std::string_view bytes) {
  XXH3_128bits_update(state_->xxh, bytes.data(), bytes.size());
}

std::string Digest::hex() const {
  const XXH128_hash_t h = XXH3_128bits_digest(state_->xxh);
  // Two halves of 16 digits, zero-padded and high half first, and the closing NUL make 33.
  char text[33];
  std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(h.high64),
                static_cast<unsigned long long>(h.low64));
  return text;
}

std::string digest_of(std::string_view bytes) {
  Digest d;
  d.add(bytes);
  return d.hex();
}

}  // namespace batch
