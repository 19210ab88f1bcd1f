#pragma once

#include <cstddef>
#include <cstdint>

#include "image/ImageBuilder.h"

// A chunk of the benchmarks' images: its data a pattern of its own id.
inline ImageChunk Chunk(uint32_t id, const char* name, size_t dataSize) {
    ImageChunk chunk;
    chunk.id = id;
    chunk.name = name;
    chunk.version = "BENCH-1";
    chunk.data = PatternData(dataSize, id);
    return chunk;
}
