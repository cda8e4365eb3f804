#pragma once

#include "models/chat_records.h"

#include <cstddef>
#include <memory>
#include <new>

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
public:
    // A new default-constructed message in the current block.
    std::shared_ptr<ChatMessage> make()
    {
        if (!m_block || m_block->left() < kMostPerMessage)
            m_block = std::make_shared<Block>();
        return std::allocate_shared<ChatMessage>(Allocator<ChatMessage>(m_block));
    }

private:
    static constexpr std::size_t kBlockBytes = 64 * 1024;
    // More than a message and the shared count beside it take; checked below.
    static constexpr std::size_t kMostPerMessage = 2048;
    static_assert(sizeof(ChatMessage) + 64 <= kMostPerMessage);

    class Block {
    public:
        // Not "= default": that would have make_shared clear the bytes first.
        Block() {} // NOLINT(modernize-use-equals-default)

        std::size_t left() const { return kBlockBytes - m_used; }
        // Room for `bytes` aligned to `alignment`, or null when the block has too little left.
        void *take(std::size_t bytes, std::size_t alignment)
        {
            const std::size_t start = (m_used + alignment - 1) / alignment * alignment;
            if (start + bytes > kBlockBytes)
                return nullptr;
            m_used = start + bytes;
            return m_bytes + start;
        }
        bool holds(const void *pointer) const
        {
            const auto *byte = static_cast<const std::byte *>(pointer);
            return byte >= m_bytes && byte < m_bytes + kBlockBytes;
        }

    private:
        alignas(std::max_align_t) std::byte m_bytes[kBlockBytes];
        std::size_t m_used = 0;
    };

    // Takes from one block; the shared count of a message keeps a copy and with it the block.
    // What does not fit (never, by kMostPerMessage) comes from the heap and goes back to it.
    template <class T> class Allocator {
    public:
        using value_type = T;

        explicit Allocator(std::shared_ptr<Block> block) : m_block(std::move(block)) {}
        template <class U> Allocator(const Allocator<U> &other) : m_block(other.m_block) {}

        T *allocate(std::size_t count)
        {
            if (void *room = m_block->take(count * sizeof(T), alignof(T)))
                return static_cast<T *>(room);
            return std::allocator<T>().allocate(count);
        }
        void deallocate(T *pointer, std::size_t count) noexcept
        {
            // Block memory goes with the block.
            if (!m_block->holds(pointer))
                std::allocator<T>().deallocate(pointer, count);
        }

        template <class U> bool operator==(const Allocator<U> &other) const
        {
            return m_block == other.m_block;
        }

    private:
        template <class U> friend class Allocator;
        std::shared_ptr<Block> m_block;
    };

    std::shared_ptr<Block> m_block;
};

} // namespace orvo::account_file
