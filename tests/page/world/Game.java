package telvar.demo;

// The demo world's stand-in game: opens no window, prints its arguments and ends after a few
// seconds. While a file named "demo-hold" stands in its working folder it waits for it to go.
public final class Game {
  public static void main(String[] args) throws Exception {
    System.out.println("TELVAR demo game: " + args.length + " arguments");
    for (String a : args) System.out.println("arg " + a);
    System.out.println("memory " + (Runtime.getRuntime().maxMemory() >> 20) + " MiB");
    java.io.File hold = new java.io.File("demo-hold");
    long end = System.currentTimeMillis() + 600_000;
    while (hold.exists() && System.currentTimeMillis() < end) Thread.sleep(100);
    Thread.sleep(Long.getLong("demo.seconds", 3L) * 1000);
    System.out.println("TELVAR demo game: bye");
  }
}
