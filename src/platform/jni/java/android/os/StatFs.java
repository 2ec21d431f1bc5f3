package android.os;

import com.zarnovel.sim.Device;
import java.io.IOException;
import java.nio.file.FileStore;
import java.nio.file.Files;
import java.nio.file.Paths;

/** Storage statistics of the file system holding a path. */
public class StatFs {
  private final long blockSize;
  private final long blockCount;
  private final long freeBlocks;
  private final long availableBlocks;

  public StatFs(String path) {
    Device.throwIfStatFsFails();
    long[] figures = Device.statFsOverride();
    if (figures == null) {
      try {
        FileStore store = Files.getFileStore(Paths.get(path));
        long block = store.getBlockSize();
        figures = new long[] {block, store.getTotalSpace() / block,
            store.getUnallocatedSpace() / block, store.getUsableSpace() / block};
      } catch (IOException | RuntimeException e) {
        throw new IllegalArgumentException("Invalid path: " + path);
      }
    }
    blockSize = figures[0];
    blockCount = figures[1];
    freeBlocks = figures[2];
    availableBlocks = figures[3];
  }

  public long getBlockSizeLong() { return blockSize; }

  public long getBlockCountLong() { return blockCount; }

  public long getFreeBlocksLong() { return freeBlocks; }

  public long getAvailableBlocksLong() { return availableBlocks; }

  public long getAvailableBytes() { return availableBlocks * blockSize; }

  public long getFreeBytes() { return freeBlocks * blockSize; }

  public long getTotalBytes() { return blockCount * blockSize; }

  @Deprecated
  public int getBlockSize() {
    return (int) blockSize;
  }

  @Deprecated
  public int getAvailableBlocks() {
    return (int) availableBlocks;
  }
}
