// Media objects from payload pieces, and bodies from their pieces: one table
// of piece sequences and the objects they make.
#include "asf_assembly.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace a = asf_assembly;

namespace
{

// What the receiver saw, as text: "begin S/N", "piece S/N@AT+SIZE",
// "end S/N LENGTH complete|incomplete".
class Log : public a::Receiver
{
  public:
    // Kept in call order, so one comparison checks the order of events as well as their content.
    std::vector<std::string> events;
    void begins(const a::Object &o) override
    {
        events.push_back("begin " + name(o));
    }
    void piece(const a::Piece &p, const uint8_t *, uint64_t at) override
    {
        events.push_back("piece " + std::to_string(p.stream) + "/" +
                         std::to_string(p.media_object) + "@" + std::to_string(at) + "+" +
                         std::to_string(p.size));
    }
    void ends(const a::Object &o) override
    {
        events.push_back("end " + name(o) + " " + std::to_string(o.length) +
                         (o.complete ? " complete" : " incomplete"));
    }

  private:
    // Stream and number together, because objects of different streams may carry the same number.
    static std::string name(const a::Object &o)
    {
        return std::to_string(o.stream) + "/" + std::to_string(o.media_object);
    }
};

// A payload (or a later piece of one) of stream 1 unless said otherwise.
struct Step {
    uint32_t media_object;
    // Where the whole payload starts in its object. A continuing piece repeats it, as in the
    // buffer case below, where the second piece has offset 0 but lands at 30.
    uint32_t offset;
    uint32_t size;
    uint32_t object_size;   // 0: the payload states none
    uint32_t remaining = 0; // of its payload, after this piece
    bool at_buffer_start = false;
    // When false, only the offset tells objects apart: 0 begins one, anything else goes on with
    // the open one.
    bool present = true; // the packet gives media object numbers
    uint8_t stream = 1;
    // The other fields of such a step are ignored.
    bool cut = false; // instead of a piece: the payload in progress is cut
};

// Feeds the steps to a fresh assembler and returns what the receiver saw. With end false, objects
// still open leave no end event.
std::vector<std::string> run(const std::vector<Step> &steps, bool end = true)
{
    Log log;
    a::Assembler assembler(log);
    // The log never looks at the bytes, so the same zeros serve for each piece.
    const uint8_t bytes[256] = {};
    uint64_t file_offset = 0;
    for (const Step &s : steps) {
        if (s.cut) {
            assembler.cut();
            continue;
        }
        a::Piece p;
        p.stream = s.stream;
        p.size = s.size;
        p.remaining = s.remaining;
        p.media_object = s.media_object;
        p.media_object_present = s.present;
        p.offset = s.offset;
        p.media_object_size = s.object_size;
        // Grows before it is used: the first piece lies at 1000, the next at 2000.
        p.file_offset = file_offset += 1000;
        p.at_buffer_start = s.at_buffer_start;
        assembler.payload(p, bytes);
    }
    // Without this an object that states no size, or falls short of it, would show no end.
    if (end)
        assembler.end_all();
    return log.events;
}

using Events = std::vector<std::string>;

TEST(Assembly, ObjectsAreCompleteWhenTheirBytesAddUpToTheirSize)
{
    // The length in an end event counts the bytes received, not those covered: payloads of 60 and
    // 50 bytes that overlap give 110. A piece that breaks its object has no piece event, but its
    // bytes are in that length.
    const struct {
        const char *what;
        std::vector<Step> steps;
        Events events;
    } cases[] = {
        {"one payload: it ends at its last byte",
         {{7, 0, 100, 100}},
         {"begin 1/7", "piece 1/7@0+100", "end 1/7 100 complete"}},
        {"three payloads in order",
         {{7, 0, 40, 100}, {7, 40, 40, 100}, {7, 80, 20, 100}},
         {"begin 1/7", "piece 1/7@0+40", "piece 1/7@40+40", "piece 1/7@80+20",
          "end 1/7 100 complete"}},
        {"pieces out of order",
         {{7, 50, 50, 100}, {7, 0, 50, 100}},
         {"begin 1/7", "piece 1/7@50+50", "piece 1/7@0+50", "end 1/7 100 complete"}},
        {"short: the next object begins before the size is reached",
         {{7, 0, 60, 100}, {8, 0, 10, 10}},
         {"begin 1/7", "piece 1/7@0+60", "end 1/7 60 incomplete", "begin 1/8", "piece 1/8@0+10",
          "end 1/8 10 complete"}},
        {"long: a payload runs past the size",
         {{7, 0, 60, 100}, {7, 60, 50, 100}},
         {"begin 1/7", "piece 1/7@0+60", "end 1/7 110 incomplete"}},
        {"long: the payload goes on after the size is reached",
         {{7, 0, 100, 100, 20}},
         {"begin 1/7", "piece 1/7@0+100", "end 1/7 100 incomplete"}},
        {"overlapping payloads",
         {{7, 0, 60, 100}, {7, 50, 50, 100}},
         {"begin 1/7", "piece 1/7@0+60", "end 1/7 110 incomplete"}},
        {"no size stated: whole when the next begins",
         {{7, 0, 30, 0}, {7, 30, 30, 0}, {8, 0, 5, 0}},
         {"begin 1/7", "piece 1/7@0+30", "piece 1/7@30+30", "end 1/7 60 complete", "begin 1/8",
          "piece 1/8@0+5", "end 1/8 5 complete"}},
        {"no size stated, a gap",
         {{7, 0, 30, 0}, {7, 40, 30, 0}},
         {"begin 1/7", "piece 1/7@0+30", "piece 1/7@40+30", "end 1/7 60 incomplete"}},
        {"a payload the end of a buffer cut goes on at the next buffer's start",
         {{7, 0, 30, 100, 70}, {7, 0, 70, 100, 0, true}},
         {"begin 1/7", "piece 1/7@0+30", "piece 1/7@30+70", "end 1/7 100 complete"}},
        {"a fault cuts the payload in progress",
         {{7, 0, 30, 100, 70}, {0, 0, 0, 0, 0, false, true, 1, true}},
         {"begin 1/7", "piece 1/7@0+30", "end 1/7 30 incomplete"}},
        {"what follows a cut payload elsewhere than at a buffer's start is no continuation",
         {{7, 0, 30, 100, 70}, {7, 30, 70, 100}},
         {"begin 1/7", "piece 1/7@0+30", "end 1/7 100 incomplete"}},
        {"sub-payloads of a compressed payload: one object each",
         {{7, 0, 10, 10}, {8, 0, 12, 12}},
         {"begin 1/7", "piece 1/7@0+10", "end 1/7 10 complete", "begin 1/8", "piece 1/8@0+12",
          "end 1/8 12 complete"}},
        {"without media object numbers, offset 0 begins an object",
         {{0, 0, 30, 0, 0, false, false},
          {0, 30, 30, 0, 0, false, false},
          {0, 0, 8, 0, 0, false, false}},
         {"begin 1/0", "piece 1/0@0+30", "piece 1/0@30+30", "end 1/0 60 complete", "begin 1/0",
          "piece 1/0@0+8", "end 1/0 8 complete"}},
        {"streams apart; open objects end in the order they began",
         {{4, 0, 10, 0, 0, false, true, 2}, {7, 0, 10, 0}},
         {"begin 2/4", "piece 2/4@0+10", "begin 1/7", "piece 1/7@0+10", "end 2/4 10 complete",
          "end 1/7 10 complete"}},
    };
    // EXPECT rather than ASSERT, so one failing case doesn't hide those after it; the text names
    // the case.
    for (const auto &c : cases)
        EXPECT_EQ(run(c.steps), c.events) << c.what;
}

// Drives one assembler by hand, since the table can't ask would_begin() or open_before() between
// pieces.
TEST(Assembly, AnObjectIsOpenUntilItEndsAndForgottenWhenRepositioned)
{
    Log log;
    a::Assembler assembler(log);
    const uint8_t bytes[8] = {};
    a::Piece p;
    p.stream = 3;
    p.size = 4;
    p.media_object = 1;
    p.media_object_present = true;
    // Twice the piece's size, so the object stays open after the first piece.
    p.media_object_size = 8;
    p.file_offset = 500;
    // Nothing is open on stream 3 yet. The question changes no state, so the same piece can be
    // given next.
    EXPECT_TRUE(assembler.would_begin(p));
    assembler.payload(p, bytes);
    EXPECT_TRUE(assembler.open_before(501));
    // The comparison is strict: an object that began at 500 didn't begin before 500.
    EXPECT_FALSE(assembler.open_before(500));
    // Same number, nonzero offset and an open object: all that is needed to go on with it.
    p.offset = 4;
    EXPECT_FALSE(assembler.would_begin(p)) << "the same object goes on";
    assembler.forget();
    EXPECT_FALSE(assembler.open_before(501));
    // Finds no open object after forget(), so no end event joins the log.
    assembler.end_all();
    EXPECT_EQ(log.events, (Events{"begin 3/1", "piece 3/1@0+4"})) << "forgotten, not ended";
}

// The calls share one Bodies, so each also checks that nothing is left over from the body before.
TEST(AssemblyBodies, GathersEachBodyFromItsPieces)
{
    // The rest of each array is zero; the first byte alone tells the two GUIDs apart.
    const uint8_t g1[16] = {1}, g2[16] = {2};
    const uint8_t data[] = {10, 11, 12, 13, 14, 15};
    // A body of exactly 5 bytes is still kept; 6 is the first size skipped.
    a::Bodies bodies(5);
    EXPECT_TRUE(bodies.piece(g1, data, 3, 3)) << "a body in one piece";
    EXPECT_EQ(bodies.body(), (std::vector<uint8_t>{10, 11, 12}));
    // 2 of 5 bytes: the body stays open until the next call brings the other 3.
    EXPECT_FALSE(bodies.piece(g2, data, 2, 5));
    EXPECT_TRUE(bodies.piece(g2, data + 2, 3, 5)) << "the rest of it";
    EXPECT_EQ(bodies.body(), (std::vector<uint8_t>{10, 11, 12, 13, 14}));
    EXPECT_EQ(bodies.guid()[0], 2);
    // All 6 bytes arrive, yet the result is false because nothing was stored.
    EXPECT_FALSE(bodies.piece(g1, data, 6, 6)) << "larger than kept";
    // Left unfinished at 2 of 4 bytes on purpose, for the next call to interrupt.
    EXPECT_FALSE(bodies.piece(g2, data, 2, 4));
    // The GUID and the total both differ from the unfinished body, so its 2 bytes are dropped and
    // this one is whole at once.
    EXPECT_TRUE(bodies.piece(g1, data, 1, 1)) << "another object begins a new body";
    EXPECT_EQ(bodies.body(), (std::vector<uint8_t>{10}));
}

} // namespace
