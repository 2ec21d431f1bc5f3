package android.view;

import android.graphics.Insets;
import com.zarnovel.sim.Device;

public final class WindowInsets {
  WindowInsets() {}

  public static final class Type {
    private Type() {}

    public static int ime() {
      Device.throwIfWindowFails("ime");
      if (Device.sdkInt() < 30)
        throw new NoClassDefFoundError("android.view.WindowInsets$Type");
      return 8;
    }
  }

  // isVisible(int) and getInsets(int) came with API level 30.
  private static void requireTyped(String method) {
    if (Device.sdkInt() < 30)
      throw new NoSuchMethodError("android.view.WindowInsets." + method + "(int)");
  }

  public boolean isVisible(int typeMask) {
    synchronized (Device.class) {
      Device.throwIfWindowFails("isVisible");
      requireTyped("isVisible");
      return (typeMask & 8) != 0 && Device.imeVisible;
    }
  }

  public Insets getInsets(int typeMask) {
    synchronized (Device.class) {
      Device.throwIfWindowFails("getInsets");
      requireTyped("getInsets");
      return new Insets(0, 0, 0, (typeMask & 8) != 0 && Device.imeVisible ? Device.imeHeight : 0);
    }
  }
}
