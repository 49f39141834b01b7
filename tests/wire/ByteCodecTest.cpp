/*
 * Checks that integers are written with the most significant byte first and that a read past the
 * end fails without consuming anything. A Hello packet then goes through a full encode and decode.
 */
#include "Ostrel/Wire/ByteReader.hpp"
#include "Ostrel/Wire/ByteWriter.hpp"
#include "Ostrel/Wire/Hello.hpp"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(ByteWriter, WritesBigEndian) {
    ByteWriter writer;
    writer.u32(0x01020304);
    writer.u64(1);
    writer.u16(0xABCD);
    const Bytes expected{1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 1, 0xAB, 0xCD};
    EXPECT_EQ(writer.take(), expected);
}

TEST(ByteReader, ShortReadLeavesPositionAlone) {
    const Bytes data{0x12, 0x34, 0x56};
    ByteReader reader(data);
    // Three bytes are left, but these need 4 and 8. Had either consumed some, u16 below would not
    // start at 0x12.
    EXPECT_FALSE(reader.u32());
    EXPECT_FALSE(reader.u64());
    EXPECT_EQ(reader.u16(), 0x1234);
    EXPECT_EQ(reader.u8(), 0x56);
    EXPECT_FALSE(reader.u8());
}

TEST(ByteReader, BytesAndRestAtTheEdges) {
    const Bytes data{9, 8, 7};
    ByteReader reader(data);
    EXPECT_FALSE(reader.bytes(-1));
    EXPECT_FALSE(reader.bytes(4));
    EXPECT_EQ(reader.bytes(3), (Bytes{9, 8, 7}));
    // At the end, zero bytes are a successful empty read, not a failure, and rest() may be
    // repeated.
    EXPECT_EQ(reader.bytes(0), Bytes{});
    EXPECT_EQ(reader.rest(), Bytes{});
    EXPECT_EQ(reader.rest(), Bytes{});
}

TEST(ByteReader, ReadsOnlyItsSlice) {
    const Bytes data{1, 2, 3, 4, 5, 6};
    // The view covers just the bytes 3 and 4, so u8 must fail although 5 follows in memory.
    ByteReader reader(ByteView(data).subspan(2, 2));
    EXPECT_EQ(reader.u16(), 0x0304);
    EXPECT_TRUE(reader.atEnd());
    EXPECT_FALSE(reader.u8());
}

TEST(Hello, PacketFormCarriesScaleOnlyWhenGiven) {
    Hello hello(2048, 1536, 60, 20000);
    EXPECT_EQ(hello.version, 2);
    // The scale takes one byte: 10 without it, 11 with it.
    EXPECT_EQ(hello.encode().size(), 10u);
    hello.scale = 2;
    const Bytes bytes = hello.encode();
    ASSERT_EQ(bytes.size(), 11u);
    ByteReader reader(bytes);
    EXPECT_EQ(Hello::decode(reader), hello);
}

}  // namespace
}  // namespace ostrel
