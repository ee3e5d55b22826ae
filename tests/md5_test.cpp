/*
 * Checks the MD5 helpers against fixed digests and against OpenSSL's MD5. It covers one-shot
 * buffer hashing, MD5Init/MD5Update/MD5Final fed in arbitrary piece sizes, and file hashing
 * through FileDigest and ContentHash. Each test writes its files into its own TempDir. Content
 * comes from a seeded generator, so a failing size or piece length reproduces exactly. The tests
 * expect missing, empty, unreadable, directory and FIFO paths to hash like zero bytes. They also
 * expect a mapping whose file shrinks to make forEachWindow return false while later hashing goes
 * on normally.
 */
#include "md5.h"
#include "mapped_file.h"
#include "temp_dir.h"

#include <QFile>
#include <QRandomGenerator>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

namespace {

// One-shot digest of a whole buffer in lower-case hex, used as the reference that incremental and
// file hashing must match.
QString hexOf(const QByteArray& bytes) {
    return DigestToHex(MD5Buffer(bytes.data(), bytes.size()));
}

// OpenSSL's MD5, as the independent reference.
QString opensslHex(const QByteArray& bytes) {
    // EVP_MAX_MD_SIZE fits any digest OpenSSL offers, and EVP_Digest writes the real length into
    // length, so only those bytes are hex-encoded.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), static_cast<size_t>(bytes.size()), digest, &length, EVP_md5(),
               nullptr);
    return QString::fromLatin1(QByteArray(reinterpret_cast<char*>(digest), length).toHex());
}

QByteArray randomBytes(qsizetype size, quint32 seed) {
    // Rounds up to whole 32-bit words and then copies only size bytes, so odd sizes work: size 5
    // fills 2 words (8 bytes) and keeps 5. The same seed always gives the same bytes.
    QList<quint32> words((size + 3) / 4);
    QRandomGenerator(seed).fillRange(words.data(), words.size());
    return QByteArray(reinterpret_cast<const char*>(words.constData()), size);
}

struct Rfc1321Case {
    const char* input;
    const char* digest;
};

// The test suite of RFC 1321, appendix A.5.
const Rfc1321Case kRfc1321Suite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5, Rfc1321TestSuite) {
    // Each vector is checked separately and its input is streamed on failure, so one wrong digest
    // names its own input.
    for (const auto& [input, digest] : kRfc1321Suite) {
        EXPECT_EQ(hexOf(QByteArray(input)), QString::fromLatin1(digest)) << "input: " << input;
    }
}

TEST(Md5, IncrementalUpdatesInAnyPiecesGiveTheSameDigest) {
    const QByteArray data = randomBytes(1000, 7);
    const QString whole = hexOf(data);
    // The piece sizes straddle the 64-byte block (63, 64, 65) and the 55-byte tail that still
    // leaves room for the padding and length in one block. Piece 999 leaves a final 1-byte update
    // of the 1000 bytes.
    for (const qsizetype piece : {1, 3, 55, 63, 64, 65, 999}) {
        MD5Context context;
        MD5Init(context);
        for (qsizetype offset = 0; offset < data.size(); offset += piece) {
            // mid clamps the last piece to what remains: with pieces of 64 the piece at offset 960
            // holds 40 bytes.
            const QByteArray part = data.mid(offset, piece);
            MD5Update(context, part.data(), static_cast<std::size_t>(part.size()));
        }
        EXPECT_EQ(DigestToHex(MD5Final(context)), whole) << "pieces of " << piece;
    }
}

TEST(Md5, DigestToHexIsLowerCaseAndContentHashUpperCase) {
    const TempDir dir;
    const QString path = dir.write(QStringLiteral("abc.bin"), "abc");
    // FileDigest returns the raw digest, and DigestToHex gives lower case.
    EXPECT_EQ(DigestToHex(FileDigest(path)), QStringLiteral("900150983cd24fb0d6963f7d28e17f72"));
    // ContentHash gives the same digest already in upper-case hex.
    EXPECT_EQ(ContentHash(path), QStringLiteral("900150983CD24FB0D6963F7D28E17F72"));
}

// Sizes around the padding boundaries and the mapping windows.
TEST(Md5, FilesOfManySizesMatchOpenSsl) {
    const TempDir dir;
    // 55, 56 and 57 bytes, and 119 and 120, fall on either side of the size where the length no
    // longer fits in the final block. The other sizes sit one byte around the listed values.
    const qsizetype sizes[] = {0,
                               1,
                               55,
                               56,
                               57,
                               63,
                               64,
                               65,
                               119,
                               120,
                               127,
                               128,
                               129,
                               4095,
                               4096,
                               4097,
                               (32 << 20) - 1,
                               (32 << 20),
                               (32 << 20) + 1,
                               3 * 1024 * 1024 + 17};
    // Increments per size, so no two files share content.
    quint32 seed = 1;
    for (const qsizetype size : sizes) {
        const QByteArray data = randomBytes(size, seed++);
        const QString path = dir.write(QStringLiteral("file%1.bin").arg(size), data);
        EXPECT_EQ(DigestToHex(FileDigest(path)), opensslHex(data)) << "size " << size;
        // ContentHash is compared with OpenSSL's hex in upper case, matching its format.
        EXPECT_EQ(ContentHash(path), opensslHex(data).toUpper()) << "size " << size;
    }
}

TEST(Md5, FilesThatCannotBeReadGiveTheDigestOfNothing) {
    const TempDir dir;
    // Upper-case digest of zero bytes, the value every failed or empty read is expected to give.
    const QString emptyHash = QStringLiteral("D41D8CD98F00B204E9800998ECF8427E");
    const QString unreadable = dir.write(QStringLiteral("unreadable.jpg"), "not for you");
    ::chmod(QFile::encodeName(unreadable).constData(), 0);
    // Mode 0 does not stop root, so the unreadable case is only checked for other users.
    const bool runningAsRoot = ::geteuid() == 0;  // root reads it anyway

    EXPECT_EQ(ContentHash(dir.filePath(QStringLiteral("missing.jpg"))), emptyHash);
    EXPECT_EQ(ContentHash(dir.write(QStringLiteral("empty.jpg"), {})), emptyHash);
    // A directory path is expected to hash as empty input rather than fail.
    EXPECT_EQ(ContentHash(dir.path()), emptyHash) << "a folder is not a file";
    if (!runningAsRoot) {
        EXPECT_EQ(ContentHash(unreadable), emptyHash);
    }
}

// Nothing writes to the FIFO, so an ordinary open of it would wait forever.
TEST(Md5, AFifoGivesTheDigestOfNothingWithoutWaitingForAWriter) {
    const TempDir dir;
    const QByteArray fifo = QFile::encodeName(dir.filePath(QStringLiteral("x.jpg")));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    // Hashing runs on another thread so that a blocking open cannot hang the test body. The lambda
    // holds fifo by reference, which stays valid because get() is reached before fifo goes out of
    // scope.
    auto hashing = std::async(std::launch::async, [&fifo] { return ContentHash(fifo); });
    // Five seconds bounds the wait. Without the unblocking open below, get() would wait forever on
    // a stuck hash.
    if (hashing.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        // A writer that comes and goes lets the waiting open return, so the test can end.
        ::close(::open(fifo.constData(), O_WRONLY | O_NONBLOCK));
        ADD_FAILURE() << "hashing a FIFO waited for a writer";
    }
    // get() is reached in both branches, and either way the expected value is the digest of zero
    // bytes.
    EXPECT_EQ(hashing.get(), QStringLiteral("D41D8CD98F00B204E9800998ECF8427E"));
}

TEST(Md5, CopiesShareTheirHashAndOneChangedByteChangesIt) {
    const TempDir dir;
    QByteArray data = randomBytes(5000, 42);
    const QString original = dir.write(QStringLiteral("a/photo.jpg"), data);
    const QString copy = dir.write(QStringLiteral("b/renamed.jpg"), data);
    // Flips the lowest bit of the middle byte, the smallest possible change to the 5000 bytes.
    data[2500] = static_cast<char>(data[2500] ^ 1);
    const QString changed = dir.write(QStringLiteral("c/photo.jpg"), data);

    // The copy lives under another name and folder, so equal hashes show that only the bytes
    // count.
    EXPECT_EQ(ContentHash(original), ContentHash(copy));
    EXPECT_NE(ContentHash(original), ContentHash(changed));
}

// Another program may truncate a picture while it is being hashed through its mapping.
TEST(Md5, AFileThatShrinksWhileMappedIsAFailedReadNotACrash) {
    const TempDir dir;
    const QString path = dir.write(QStringLiteral("shrinking.jpg"), randomBytes(1 << 20, 5));
    // The mapping is made while the file is 1 MiB, and the file is then cut to 4096 bytes, so most
    // mapped windows no longer have file data behind them.
    const MappedFile file(path);
    ASSERT_TRUE(file.isOpen());
    ASSERT_TRUE(QFile::resize(path, 4096));

    MD5Context context;
    MD5Init(context);
    // The test expects forEachWindow to return false instead of completing the walk over the
    // vanished pages.
    EXPECT_FALSE(file.forEachWindow(
        [&](const std::uint8_t* data, std::size_t length) { MD5Update(context, data, length); }));
    // A fresh file hashed afterwards must give the normal digest, so the failed read leaves no
    // lasting state behind.
    EXPECT_EQ(ContentHash(dir.write(QStringLiteral("next.jpg"), "abc")),
              QStringLiteral("900150983CD24FB0D6963F7D28E17F72"))
        << "reading goes on normally afterwards";
}

}  // namespace
