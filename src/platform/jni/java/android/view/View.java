package android.view;

import android.graphics.Rect;
import com.zarnovel.sim.Device;

public class View {
  private final boolean decor;

  View(boolean decor) { this.decor = decor; }

  public View findViewById(int id) {
    synchronized (Device.class) {
      Device.throwIfWindowFails("findViewById");
      return id == 16908290 && Device.hasContentView ? new View(false) : null;
    }
  }

  public int getHeight() {
    synchronized (Device.class) {
      Device.throwIfWindowFails("getHeight");
      return decor ? Device.decorHeight : Device.contentBottom - Device.contentTop;
    }
  }

  public int getWidth() {
    synchronized (Device.class) {
      return Device.width;
    }
  }

  public boolean getGlobalVisibleRect(Rect r) {
    if (r == null)
      throw new NullPointerException("a Rect was expected");
    synchronized (Device.class) {
      Device.throwIfWindowFails("getGlobalVisibleRect");
      if (decor) {
        r.set(0, 0, Device.width, Device.decorHeight);
        return true;
      }
      if (!Device.contentVisible)
        return false;
      r.set(0, Device.contentTop, Device.width, Device.contentBottom);
      return true;
    }
  }

  public void getWindowVisibleDisplayFrame(Rect r) {
    if (r == null)
      throw new NullPointerException("a Rect was expected");
    synchronized (Device.class) {
      Device.throwIfWindowFails("getWindowVisibleDisplayFrame");
      int bottom = Device.visibleFrameBottom != Integer.MIN_VALUE
          ? Device.visibleFrameBottom
          : Device.decorHeight - (Device.imeVisible ? Device.imeHeight : 0);
      r.set(0, 0, Device.width, bottom);
    }
  }

  public WindowInsets getRootWindowInsets() {
    synchronized (Device.class) {
      Device.throwIfWindowFails("getRootWindowInsets");
      if (Device.sdkInt() < 23)
        throw new NoSuchMethodError("getRootWindowInsets");
      return Device.hasRootInsets ? new WindowInsets() : null;
    }
  }
}
