#pragma once

// A chunked arena whose objects never move. Objects are not freed one by one:
// they live until ReleaseContents or the pool's destruction. A pool released
// after every use settles on one chunk as large as the largest use.

#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "common/types.h"

namespace Common {

template <typename T>
class ObjectPool {
public:
    explicit ObjectPool(size_t chunk_size = 8192) : new_chunk_size{chunk_size} {
        chunks.reserve(4);
        AddChunk(new_chunk_size);
    }

    ~ObjectPool() {
        for (auto it = chunks.rbegin(); it != chunks.rend(); ++it) {
            it->Destroy();
        }
    }

    ObjectPool(const ObjectPool&) = delete;
    ObjectPool& operator=(const ObjectPool&) = delete;

    template <typename... Args>
    T* Create(Args&&... args) {
        if (current->used_objects == current->num_objects) {
            AddChunk(new_chunk_size);
        }
        T* object = current->storage + current->used_objects;
        std::construct_at(object, std::forward<Args>(args)...);
        ++current->used_objects;
        return object;
    }

    void ReleaseContents() {
        if (chunks.empty()) {
            return;
        }
        Chunk& first = chunks.front();
        if (first.used_objects == first.num_objects) {
            // Consolidate into one chunk that holds what all chunks held.
            size_t capacity = first.num_objects;
            capacity += new_chunk_size * (chunks.size() - 1);
            for (auto it = chunks.rbegin(); it != chunks.rend(); ++it) {
                it->Destroy();
            }
            chunks.clear();
            AddChunk(capacity);
        } else {
            first.DestroyObjects();
            while (chunks.size() > 1) {
                chunks.back().Destroy();
                chunks.pop_back();
            }
        }
        chunks.shrink_to_fit();
        current = &chunks.front();
    }

    /// Chunks currently held (for tests and reports).
    size_t NumChunks() const { return chunks.size(); }
    size_t Capacity() const {
        size_t total = 0;
        for (const Chunk& chunk : chunks) {
            total += chunk.num_objects;
        }
        return total;
    }

private:
    struct Chunk {
        u64 used_objects = 0;
        u64 num_objects = 0;
        T* storage = nullptr;

        void DestroyObjects() {
            std::destroy_n(storage, used_objects);
            used_objects = 0;
        }
        void Destroy() {
            DestroyObjects();
            ::operator delete(storage, std::align_val_t{alignof(T)});
            storage = nullptr;
            num_objects = 0;
        }
    };

    void AddChunk(size_t size) {
        Chunk chunk;
        chunk.num_objects = size;
        chunk.storage = static_cast<T*>(
            ::operator new(sizeof(T) * size, std::align_val_t{alignof(T)}));
        chunks.push_back(chunk);
        current = &chunks.back();
    }

    Chunk* current = nullptr;
    std::vector<Chunk> chunks;
    size_t new_chunk_size;
};

} // namespace Common
