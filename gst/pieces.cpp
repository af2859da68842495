/*
 * Implements read-only GstMemory views into a block through a custom allocator. make_piece() maps
 * the block once for the piece's whole life, so later maps only hand out the stored pointer and
 * unmaps do nothing; piece_free() undoes the mapping and the reference. Sharing a piece makes
 * another one on the same block rather than on the piece, while copying yields ordinary memory
 * from the default allocator.
 */
#include "pieces.h"

#include "tsan.h"

#include <cstring>

namespace
{

constexpr char kPieceMemoryType[] = "AsfPushDemuxPiece";

// A piece: the memory it lies in, mapped for reading; the piece's offset
// and size are those of its GstMemory, within the block's mapped bytes.
struct Piece {
    // Must stay the first member: the callbacks cast the GstMemory pointer straight to Piece.
    GstMemory mem;
    GstMemory *block;
    GstMapInfo map;
};

struct PieceAllocator {
    GstAllocator parent;
};

struct PieceAllocatorClass {
    GstAllocatorClass parent_class;
};

GType piece_allocator_get_type();
G_DEFINE_TYPE(PieceAllocator, piece_allocator, GST_TYPE_ALLOCATOR)

GstMemory *make_piece(GstAllocator *allocator, GstMemory *block, gsize offset, gsize size)
{
    auto *p = new Piece();
    if (!gst_memory_map(block, &p->map, GST_MAP_READ)) {
        delete p;
        return nullptr;
    }
    p->block = gst_memory_ref(block);
    gst_memory_init(GST_MEMORY_CAST(p), GST_MEMORY_FLAG_READONLY, allocator, nullptr, p->map.size,
                    0, offset, size);
    // Read on the threads the buffers go to, after a queue.
    asfgst::happens_before(p);
    return GST_MEMORY_CAST(p);
}

gpointer piece_map(GstMemory *mem, gsize, GstMapFlags flags)
{
    if (flags & GST_MAP_WRITE)
        return nullptr;
    asfgst::happens_after(mem);
    // The base of the block's bytes, without the piece's offset: gst_memory_map() adds mem->offset
    // itself, so adding it here would count it twice.
    return reinterpret_cast<Piece *>(mem)->map.data;
}

void piece_unmap(GstMemory *) {}

GstMemory *piece_share(GstMemory *mem, gssize offset, gssize size)
{
    auto *p = reinterpret_cast<Piece *>(mem);
    asfgst::happens_after(p);
    // Offsets are relative to this piece, and a negative size means up to its end: for a piece of
    // 50 bytes at 100, offset 20 and size -1 give 30 bytes at 120 of the block.
    const gsize at = mem->offset + static_cast<gsize>(offset);
    const gsize n = size < 0 ? mem->size - static_cast<gsize>(offset) : static_cast<gsize>(size);
    return make_piece(mem->allocator, p->block, at, n);
}

GstMemory *piece_copy(GstMemory *mem, gssize offset, gssize size)
{
    auto *p = reinterpret_cast<Piece *>(mem);
    asfgst::happens_after(p);
    const gsize n = size < 0 ? mem->size - static_cast<gsize>(offset) : static_cast<gsize>(size);
    GstMemory *copy = gst_allocator_alloc(nullptr, n, nullptr);
    GstMapInfo out;
    if (copy != nullptr && gst_memory_map(copy, &out, GST_MAP_WRITE)) {
        memcpy(out.data, p->map.data + mem->offset + offset, n);
        gst_memory_unmap(copy, &out);
    }
    return copy;
}

// Adjacent pieces are never reported as contiguous, so GStreamer merges them by copying.
gboolean piece_is_span(GstMemory *, GstMemory *, gsize *)
{
    return FALSE;
}

GstMemory *piece_alloc(GstAllocator *, gsize, GstAllocationParams *)
{
    return nullptr; // pieces are only made of other memories
}

void piece_free(GstAllocator *, GstMemory *mem)
{
    auto *p = reinterpret_cast<Piece *>(mem);
    asfgst::happens_after(p);
    // Unmapped before the reference goes, since dropping the last one would free the block under
    // its mapping.
    gst_memory_unmap(p->block, &p->map);
    gst_memory_unref(p->block);
    delete p;
}

void piece_allocator_class_init(PieceAllocatorClass *klass)
{
    GstAllocatorClass *allocator_class = GST_ALLOCATOR_CLASS(klass);
    allocator_class->alloc = piece_alloc;
    allocator_class->free = piece_free;
}

void piece_allocator_init(PieceAllocator *self)
{
    GstAllocator *a = GST_ALLOCATOR_CAST(self);
    a->mem_type = kPieceMemoryType;
    a->mem_map = piece_map;
    a->mem_unmap = piece_unmap;
    a->mem_share = piece_share;
    a->mem_copy = piece_copy;
    a->mem_is_span = piece_is_span;
    GST_OBJECT_FLAG_SET(self, GST_ALLOCATOR_FLAG_CUSTOM_ALLOC);
}

} // namespace

namespace asfgst
{

GstAllocator *piece_allocator_new()
{
    return GST_ALLOCATOR_CAST(
        gst_object_ref_sink(g_object_new(piece_allocator_get_type(), nullptr)));
}

GstMemory *piece_new(GstAllocator *allocator, GstMemory *block, gsize offset, gsize size)
{
    return make_piece(allocator, block, offset, size);
}

} // namespace asfgst
