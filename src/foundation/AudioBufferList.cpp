/*
 * Allocates, deep-copies, shares and frees buffer lists in malloc memory. A list is one header
 * block of audioBufferListSize bytes holding the count and the buffer entries, and each buffer's
 * sample bytes are a separate block.
 */
#include "foundation/AudioBufferList.h"

#include <cstdlib>
#include <cstring>

AudioBufferList* allocateAudioBufferListHeader(uint32_t numberBuffers) {
  // calloc leaves every entry's data null and its sizes zero; copy and free rely on that.
  auto* list = static_cast<AudioBufferList*>(std::calloc(1, audioBufferListSize(numberBuffers)));
  if (list) list->numberBuffers = numberBuffers;
  return list;
}

AudioBufferList* copyAudioBufferList(const AudioBufferList* list) {
  if (!list) return nullptr;
  AudioBufferList* copy = allocateAudioBufferListHeader(list->numberBuffers);
  if (!copy) return nullptr;
  for (uint32_t i = 0; i < list->numberBuffers; ++i) {
    const AudioBuffer& from = list->buffers[i];
    AudioBuffer& to = copy->buffers[i];
    to.numberChannels = from.numberChannels;
    to.dataByteSize = from.dataByteSize;
    if (from.data && from.dataByteSize > 0) {
      to.data = std::malloc(from.dataByteSize);
      if (!to.data) {
        // Entries not reached yet still hold calloc's null data, so only the copies made so far
        // are freed.
        freeAudioBufferList(copy, true);
        return nullptr;
      }
      std::memcpy(to.data, from.data, from.dataByteSize);
    }
  }
  return copy;
}

AudioBufferList* addRefAudioBufferList(const AudioBufferList* list) {
  if (!list) return nullptr;
  for (uint32_t i = 0; i < list->numberBuffers; ++i) {
    if (!list->buffers[i].data) return nullptr;
  }
  // The new header shares the sample bytes, so free it with freeData false or the source list
  // loses its data.
  AudioBufferList* ref = allocateAudioBufferListHeader(list->numberBuffers);
  if (!ref) return nullptr;
  std::memcpy(ref->buffers, list->buffers, sizeof(AudioBuffer) * list->numberBuffers);
  return ref;
}

void freeAudioBufferList(AudioBufferList* list, bool freeData) {
  if (!list) return;
  if (freeData) {
    for (uint32_t i = 0; i < list->numberBuffers; ++i) std::free(list->buffers[i].data);
  }
  std::free(list);
}
