// bench_codec: the three decoders that the bench times, each over a file
// read whole into memory first and decoding into a 128 KiB buffer whose bytes
// are folded into a sum (printed, so that no decoder's work can be skipped).
//   bench_codec zlib-pack OUT FILE...   one zlib stream (level 9) per file
//   bench_codec zlib-unpack FILE        decode every stream of zlib-pack
//   bench_codec xz-unpack FILE          decode one xz stream
//   bench_codec zstd-unpack FILE        decode one zstd stream (the launcher's
//                                       window of 128 MiB at most)
// zlib-pack writes per stream: decoded size and stream size (64-bit little
// endian each), then the stream; it prints the sum of the stream sizes.
#include <lzma.h>
#include <stdio.h>
#include <string.h>
#include <zlib.h>
#include <zstd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

const size_t outputCapacity = 131072;
unsigned char output[outputCapacity];
unsigned long long checksum = 0;

void fold(size_t count) {
    for (size_t i = 0; i < count; i += 64) checksum = checksum * 31 + output[i];
}

std::string readFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fprintf(stderr, "bench_codec: cannot read %s\n", path);
        exit(2);
    }
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void put64(std::string& out, unsigned long long value) {
    for (int i = 0; i < 8; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

unsigned long long get64(const std::string& in, size_t offset) {
    unsigned long long value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(in[offset + i]);
    return value;
}

int zlibPack(int argc, char** argv) {
    std::string out;
    unsigned long long streams = 0;
    for (int i = 3; i < argc; ++i) {
        std::string file = readFile(argv[i]);
        uLongf size = compressBound(file.size());
        std::vector<unsigned char> packed(size);
        if (compress2(packed.data(), &size, reinterpret_cast<const Bytef*>(file.data()), file.size(), 9) != Z_OK)
            return 2;
        put64(out, file.size());
        put64(out, size);
        out.append(reinterpret_cast<const char*>(packed.data()), size);
        streams += size;
    }
    std::ofstream(argv[2], std::ios::binary) << out;
    printf("%llu\n", streams);
    return 0;
}

int zlibUnpack(const char* path) {
    std::string in = readFile(path);
    for (size_t offset = 0; offset < in.size();) {
        unsigned long long packed = get64(in, offset + 8);
        z_stream stream = {};
        inflateInit(&stream);
        stream.next_in = reinterpret_cast<Bytef*>(&in[offset + 16]);
        stream.avail_in = static_cast<uInt>(packed);
        int result = Z_OK;
        while (result != Z_STREAM_END) {
            stream.next_out = output;
            stream.avail_out = outputCapacity;
            result = inflate(&stream, Z_NO_FLUSH);
            if (result != Z_OK && result != Z_STREAM_END) return 2;
            fold(outputCapacity - stream.avail_out);
        }
        inflateEnd(&stream);
        offset += 16 + packed;
    }
    return 0;
}

int xzUnpack(const char* path) {
    std::string in = readFile(path);
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_stream_decoder(&stream, UINT64_MAX, 0) != LZMA_OK) return 2;
    stream.next_in = reinterpret_cast<const uint8_t*>(in.data());
    stream.avail_in = in.size();
    lzma_ret result = LZMA_OK;
    while (result != LZMA_STREAM_END) {
        stream.next_out = output;
        stream.avail_out = outputCapacity;
        result = lzma_code(&stream, LZMA_FINISH);
        if (result != LZMA_OK && result != LZMA_STREAM_END) return 2;
        fold(outputCapacity - stream.avail_out);
    }
    lzma_end(&stream);
    return 0;
}

int zstdUnpack(const char* path) {
    std::string in = readFile(path);
    ZSTD_DCtx* decoder = ZSTD_createDCtx();
    ZSTD_inBuffer input = {in.data(), in.size(), 0};
    // A full window may leave decoded bytes in the decoder after the last
    // input byte: it is done once a call leaves room.
    for (;;) {
        ZSTD_outBuffer window = {output, outputCapacity, 0};
        size_t result = ZSTD_decompressStream(decoder, &window, &input);
        if (ZSTD_isError(result)) return 2;
        fold(window.pos);
        if (input.pos == input.size && window.pos < outputCapacity) break;
    }
    ZSTD_freeDCtx(decoder);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string command = argc > 2 ? argv[1] : "";
    int result = 64;
    if (command == "zlib-pack" && argc > 3) return zlibPack(argc, argv);
    if (command == "zlib-unpack") result = zlibUnpack(argv[2]);
    if (command == "xz-unpack") result = xzUnpack(argv[2]);
    if (command == "zstd-unpack") result = zstdUnpack(argv[2]);
    if (result == 64) fprintf(stderr, "usage: see the comment at the top of bench/host/codec.cpp\n");
    else printf("%llx\n", checksum);
    return result;
}
