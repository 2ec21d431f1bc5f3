package android.view;

import com.zarnovel.sim.Device;

public class Window {
  public View getDecorView() {
    Device.throwIfWindowFails("getDecorView");
    return new View(true);
  }
}
