package android.content;

import android.app.Application;
import android.app.NotificationManager;
import android.content.pm.PackageManager;
import android.media.AudioManager;
import com.zarnovel.sim.Device;

public abstract class Context {
  public static final String AUDIO_SERVICE = "audio";
  public static final String NOTIFICATION_SERVICE = "notification";

  public String getPackageName() { return Device.packageId(); }

  public PackageManager getPackageManager() { return new PackageManager(); }

  public Context getApplicationContext() { return new Application(); }

  public Object getSystemService(String name) {
    if (AUDIO_SERVICE.equals(name))
      return Device.audioManagerPresent() ? new AudioManager() : null;
    if (NOTIFICATION_SERVICE.equals(name))
      return new NotificationManager();
    return null;
  }
}
