// ReadFileStream
