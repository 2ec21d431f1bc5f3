package android.content.pm;

public class PackageInfo {
  public String packageName;
  public String versionName;
  @Deprecated public int versionCode;

  @SuppressWarnings("deprecation")
  public long getLongVersionCode() {
    return versionCode;
  }
}
