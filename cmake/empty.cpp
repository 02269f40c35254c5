// placeholder for an object library whose sources have not landed yet
