// The audio buffer list record that carries sample memory through the audio path:
// a count n, then n buffers of {channel count, byte size, data}. Interleaved audio
// has one buffer with all channels, non-interleaved one buffer per channel.
// Lists and their bytes live in malloc memory; a list is not shared between
// threads while it is being written.
#pragma once

#include <cstddef>
#include <cstdint>

struct AudioBuffer {
  uint32_t numberChannels;
  uint32_t dataByteSize;
  void* data;
};

struct AudioBufferList {
  uint32_t numberBuffers;
  AudioBuffer buffers[];  // numberBuffers entries follow the header
};

static_assert(sizeof(AudioBuffer) == 16);
static_assert(offsetof(AudioBufferList, buffers) == 8);

// Header bytes of a list of n buffers: 16 * n + 8.
constexpr size_t audioBufferListSize(uint32_t numberBuffers) {
  return offsetof(AudioBufferList, buffers) + sizeof(AudioBuffer) * numberBuffers;
}

// A zeroed header for n buffers (no sample memory); nullptr when allocation fails.
AudioBufferList* allocateAudioBufferListHeader(uint32_t numberBuffers);

// A deep copy: same counts and sizes, its own copy of every buffer's bytes. nullptr
// (nothing leaked) when `list` is null or an allocation fails.
AudioBufferList* copyAudioBufferList(const AudioBufferList* list);

// A new header with the same counts, sizes and data addresses: the bytes are shared.
// nullptr when `list` is null or any buffer has no data.
AudioBufferList* addRefAudioBufferList(const AudioBufferList* list);

// Frees every buffer's bytes when `freeData`, then the header. Null is ignored.
void freeAudioBufferList(AudioBufferList* list, bool freeData);
