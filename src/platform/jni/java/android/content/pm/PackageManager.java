package android.content.pm;

import com.zarnovel.sim.Device;

public class PackageManager {
  public static final int GET_META_DATA = 128;

  public static class NameNotFoundException extends Exception {
    private static final long serialVersionUID = 1L;

    public NameNotFoundException(String name) { super(name); }
  }

  @SuppressWarnings("deprecation")
  public PackageInfo getPackageInfo(String packageName, int flags) throws NameNotFoundException {
    Device.throwIfPackageInfoFails();
    if (!packageName.equals(Device.packageId()))
      throw new NameNotFoundException(packageName);
    PackageInfo info = new PackageInfo();
    info.packageName = Device.packageId();
    info.versionName = Device.versionName();
    info.versionCode = Device.versionCode();
    return info;
  }
}
