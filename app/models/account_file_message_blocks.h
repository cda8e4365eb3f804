#pragma once

#include "models/chat_records.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <new>
#include <utility>

namespace orvo::account_file {

// Memory for the messages that one read of the account file builds, taken in order from blocks
// that each hold dozens of them: a large account has a hundred thousand messages, and one heap
// allocation per block instead of one per message takes most of the allocator's work out of
// reading (and out of freeing, when an older state of the account goes). A block goes back to the
// heap when the last message in it dies, so a message kept from an older read keeps at most its
// block alive.
//     MessageBlocks blocks;
//     ChatMessagePtr message = blocks.make();
class MessageBlocks {
    class Block;

public:
    MessageBlocks() = default;
    MessageBlocks(const MessageBlocks &) = delete;
    MessageBlocks &operator=(const MessageBlocks &) = delete;
    ~MessageBlocks() { drop(m_block); }

    // A new default-constructed message in the current block.
    std::shared_ptr<ChatMessage> make()
    {
        if (m_block == nullptr || m_block->left() < kMostPerMessage) {
            Block *next = std::make_unique<Block>().release();
            drop(std::exchange(m_block, next));
        }
        return std::allocate_shared<ChatMessage>(Allocator<ChatMessage>(m_block));
    }

private:
    static constexpr std::size_t kBlockBytes = 64 * 1024;
    // More than a message and the shared count beside it take; checked below.
    static constexpr std::size_t kMostPerMessage = 2048;
    static_assert(sizeof(ChatMessage) + 64 <= kMostPerMessage);

    // A block counts its holders itself, once per message and once for the reader that fills it,
    // rather than through a shared pointer in every copy of the allocator: the standard library
    // copies an allocator several times for each shared object it makes and frees, and each copy
    // of a shared pointer is an atomic operation.
    class Block {
    public:
        // Not "= default": that would have make_unique clear the bytes first.
        Block() {} // NOLINT(modernize-use-equals-default)

        std::size_t left() const { return kBlockBytes - m_used; }
        // Room for `bytes` aligned to `alignment`, or null when the block has too little left;
        // the room holds the block until it is given back.
        void *take(std::size_t bytes, std::size_t alignment)
        {
            const std::size_t start = (m_used + alignment - 1) / alignment * alignment;
            if (start + bytes > kBlockBytes)
                return nullptr;
            m_used = start + bytes;
            m_holders.fetch_add(1, std::memory_order_relaxed);
            return m_bytes + start;
        }
        bool holds(const void *pointer) const
        {
            const auto *byte = static_cast<const std::byte *>(pointer);
            return byte >= m_bytes && byte < m_bytes + kBlockBytes;
        }
        // Whether that was the last holder; the block must then be deleted.
        bool release() { return m_holders.fetch_sub(1, std::memory_order_acq_rel) == 1; }

    private:
        alignas(std::max_align_t) std::byte m_bytes[kBlockBytes];
        std::size_t m_used = 0;
        std::atomic<std::size_t> m_holders{1}; // the reader filling it
    };

    static void drop(Block *block)
    {
        if (block != nullptr && block->release()) {
            const std::unique_ptr<Block> last(block); // deletes it
        }
    }

    // Takes from one block; what does not fit (never, by kMostPerMessage) comes from the heap and
    // goes back to it. Messages die on whichever thread lets them go last.
    template <class T> class Allocator {
    public:
        using value_type = T;

        explicit Allocator(Block *block) : m_block(block) {}
        template <class U> Allocator(const Allocator<U> &other) : m_block(other.m_block) {}

        T *allocate(std::size_t count)
        {
            if (void *room = m_block->take(count * sizeof(T), alignof(T)))
                return static_cast<T *>(room);
            return std::allocator<T>().allocate(count);
        }
        void deallocate(T *pointer, std::size_t count) noexcept
        {
            if (m_block->holds(pointer))
                drop(m_block);
            else
                std::allocator<T>().deallocate(pointer, count);
        }

        template <class U> bool operator==(const Allocator<U> &other) const
        {
            return m_block == other.m_block;
        }

    private:
        template <class U> friend class Allocator;
        Block *m_block;
    };

    Block *m_block = nullptr;
};

} // namespace orvo::account_file
