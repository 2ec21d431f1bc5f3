package android.os;

/** Build information; the device (com.zarnovel.sim.Device) sets it. */
public class Build {
  public static String MANUFACTURER = "Google";
  public static String MODEL = "";
  public static String BRAND = "Google";
  public static String DEVICE = "";

  public static class VERSION {
    public static int SDK_INT = 34;
    public static String RELEASE = "14";
  }
}
