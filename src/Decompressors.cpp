// Decompressors
