package android.app;

import com.zarnovel.sim.Device;

public class NotificationManager {
  public boolean areNotificationsEnabled() { return Device.notificationsEnabled(); }

  public void cancelAll() { Device.cancelAll(); }
}
