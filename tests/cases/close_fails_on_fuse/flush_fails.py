"""A file system in memory whose files fail when they are closed.

Writes succeed; the flush that close() sends fails with EIO, as network and
FUSE file systems report a write that did not reach their storage.
    flush_fails.py MOUNTPOINT
"""
import errno
import stat
import sys
import time

from fusepy import FUSE, FuseOSError, Operations


class FlushFails(Operations):
    def __init__(self):
        now = time.time()
        self.files = {}  # path -> bytearray
        self.root = dict(st_mode=stat.S_IFDIR | 0o755, st_nlink=2,
                         st_atime=now, st_mtime=now, st_ctime=now)

    def getattr(self, path, fh=None):
        if path == '/':
            return self.root
        if path not in self.files:
            raise FuseOSError(errno.ENOENT)
        now = time.time()
        return dict(st_mode=stat.S_IFREG | 0o644, st_nlink=1,
                    st_size=len(self.files[path]),
                    st_atime=now, st_mtime=now, st_ctime=now)

    def readdir(self, path, fh):
        return ['.', '..'] + [name[1:] for name in self.files]

    def create(self, path, mode, fi=None):
        self.files[path] = bytearray()
        return 0

    def open(self, path, flags):
        if path not in self.files:
            raise FuseOSError(errno.ENOENT)
        return 0

    def truncate(self, path, length, fh=None):
        del self.files[path][length:]

    def write(self, path, data, offset, fh):
        content = self.files[path]
        content[offset:offset + len(data)] = data
        return len(data)

    def read(self, path, size, offset, fh):
        return bytes(self.files[path][offset:offset + size])

    def flush(self, path, fh):
        raise FuseOSError(errno.EIO)

    def unlink(self, path):
        del self.files[path]


if __name__ == '__main__':
    FUSE(FlushFails(), sys.argv[1], foreground=True)
