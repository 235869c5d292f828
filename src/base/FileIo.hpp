// Reads and writes of a descriptor that a signal's interruption does not end and that go on
// where the kernel moved fewer bytes than asked. They throw nothing: the caller names the file
// and what it was for in its own message, from the error number returned.
#ifndef FILE_IO_HPP
#define FILE_IO_HPP

#include <cstddef>
#include <cstdint>

// Bytes moved, and the errno of the failure that stopped the moving (0: none).
struct IoResult {
    std::size_t bytes = 0;
    int error = 0;
};

// One read of up to `capacity` bytes, as many as the descriptor has (0 at its end). EAGAIN is
// returned, for the caller to wait on a descriptor that does not block.
IoResult readOnce(int fd, void* into, std::size_t capacity);

// Up to `capacity` bytes at `offset` in one read (0 at the end of the file).
IoResult readOnceAt(int fd, void* into, std::size_t capacity, std::uint64_t offset);

// All `size` bytes at `offset`, or fewer only where the file ends first.
IoResult readFullyAt(int fd, void* into, std::size_t size, std::uint64_t offset);

// All `size` bytes, unless writing fails.
IoResult writeFully(int fd, const void* from, std::size_t size);

// All `size` bytes from where `in` stands to where `out` stands, copied by the kernel without
// passing through the process. A file that ends first is EIO: it shrank under the copy.
IoResult copyFully(int in, int out, std::uint64_t size);

#endif
