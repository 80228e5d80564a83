package telvar.demo;

// The demo world's stand-in for the Fabric loader: says so and runs the game.
public final class Knot {
  public static void main(String[] args) throws Exception {
    System.out.println("TELVAR demo loader");
    Game.main(args);
  }
}
