#pragma once
// Where finished transport packets go: a file, a fault injector in front of
// one, or a buffer in tests. Called from the multiplexing thread only.
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "tools/tsgen/ts_packetizer.h"

namespace tsgen {

class PacketSink {
public:
    virtual ~PacketSink() = default;
    // One 188-byte packet, or stray bytes when a fault inserts them.
    virtual void write(std::span<const uint8_t> bytes) = 0;
};

class FileSink final : public PacketSink {
public:
    // Throws std::runtime_error when the file cannot be created.
    explicit FileSink(const std::string& path);
    ~FileSink() override;
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;
    void write(std::span<const uint8_t> bytes) override;
    // Flushes and closes; throws std::runtime_error on a write error.
    void close();

private:
    void flush();
    std::string path_;
    std::FILE* file_ = nullptr;
    std::vector<uint8_t> buffer_;
};

class MemorySink final : public PacketSink {
public:
    void write(std::span<const uint8_t> bytes) override { data.insert(data.end(), bytes.begin(), bytes.end()); }
    std::vector<uint8_t> data;
};

} // namespace tsgen
